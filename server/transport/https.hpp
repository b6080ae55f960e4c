#pragma once
// An event-driven HTTPS/1.1 server on Boost.Beast over Asio that bounds what a client can make it
// hold: header size and field count, body size (chunked bodies are counted as they arrive, encoded
// bodies refused), connections in total and per address, and the time to finish the TLS handshake
// and to send a request. Handlers run off the I/O threads: the server passes each request on with
// a responder that may be called from any thread.

#include "common/result.hpp"

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvix::server {

struct network_limits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_header_fields = 64;
    std::size_t max_body_bytes = 64 * 1024;
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 512;
    // The TLS handshake, and each request from its first byte (or from the end of the previous
    // answer on a kept-alive connection) to its last, must finish within this.
    std::chrono::milliseconds request_timeout{10'000};
    // How long in-flight requests may still finish after stop() before their connections are cut.
    std::chrono::milliseconds stop_grace{1'200};
    unsigned io_threads = 2;
    // Balancers (IP addresses as written in logs): each of their connections must start with a PROXY
    // protocol header (version 1 or 2), and the address it names is then the client's, for the
    // per-address limits, the log and the handler. Their own address counts for no limit.
    std::vector<std::string> trusted_proxies;
};

struct http_request {
    std::string method;
    std::string target;  // raw, as sent: path and query, not decoded
    std::string authorization;
    std::string idempotency_key;  // the Idempotency-Key header, empty when none
    std::string body;
    std::string peer;  // the client's address, without the port (behind a trusted balancer, the one it names)
    // True once the client has closed its side of the connection (it will not read the answer). Any
    // thread, until the responder is called.
    std::function<bool()> client_gone;
};

struct http_response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON {"detail": ...} answer, the shape of every error of these services.
[[nodiscard]] http_response json_error(int status, std::string_view detail);

// Writes one line to standard error, whole, from any thread.
void log_line(std::string_view line);

using responder = std::function<void(http_response)>;
// Called on an I/O thread; must not block: hand the work to another thread and answer through
// the responder, exactly once, from any thread.
using request_handler = std::function<void(http_request, responder)>;

struct tls_identity {
    std::string certificate_chain_file;  // PEM, leaf first
    std::string private_key_file;
};

// The signals that stop the server: SIGTERM and SIGINT.
[[nodiscard]] sigset_t stop_signals();

class https_server {
  public:
    [[nodiscard]] static result<std::unique_ptr<https_server>> create(const tls_identity& identity,
                                                                      network_limits limits, request_handler handler);
    ~https_server();
    https_server(const https_server&) = delete;
    https_server& operator=(const https_server&) = delete;

    // Binds and listens (backlog SOMAXCONN) on `address` (IPv4 or IPv6 text) and `port` (0 picks a
    // free one); an address already in use by a live listener is refused. Returns "ADDR:PORT" as bound
    // (IPv6 in brackets). Call once, before run().
    [[nodiscard]] result<std::string> listen(const std::string& address, int port);
    // Listens on a Unix domain socket at `path` instead (or as well): the socket is made mode 0600 in a directory
    // that must belong to this user and be closed to everyone else (mode 700), so only this user can connect. A
    // socket file left by a server that is gone is replaced; the file is removed when the server stops. Every client
    // on it has the peer text "local". Returns `path`. Call once, before run().
    [[nodiscard]] result<std::string> listen_unix(const std::string& path);
    // Also stop when the process receives one of stop_signals(). Call before run(), with them blocked
    // in every thread; run() unblocks them in its threads once it is ready to take them.
    void stop_on_signals();
    // Serves until stop() (or a stop signal); returns once every connection is closed, at most
    // `stop_grace` plus a moment after the stop.
    void run();
    // Stops accepting, closes idle connections, lets requests in flight answer (with "Connection: close")
    // and cuts what remains after `stop_grace`. From any thread, any number of times.
    void stop();

    struct impl;  // opaque; public so the connection type inside https.cpp can name it

  private:
    explicit https_server(std::unique_ptr<impl> impl);
    std::unique_ptr<impl> m_impl;
};

}  // namespace quorvix::server

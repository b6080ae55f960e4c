#pragma once
// Shared by the server's tests: temporary directories and a real server on 127.0.0.1, port 0,
// over real TLS, with a clock the test moves by hand.

#include "api/server.hpp"
#include "support/certificates.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvix::server::testing {

using temp_dir = quorvix::test::temp_dir;

// 2026-12-16T16:00:00Z, a fixed start for the hand-moved clock.
inline constexpr std::int64_t k_start_time = 1797436800;

class running_server {
  public:
    explicit running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed = 7,
                            const std::function<void(server_options&)>& adjust = {});
    // The same on a PostgreSQL database: `database` is a postgresql:// URI (empty: SQLite in data_dir).
    running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed,
                   const std::string& database);
    ~running_server();
    running_server(const running_server&) = delete;
    running_server& operator=(const running_server&) = delete;

    // A client that trusts only the server's own CA and checks the host name.
    [[nodiscard]] std::unique_ptr<httplib::SSLClient> client(const std::string& host = "127.0.0.1") const;
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const tls_files& tls() const { return m_server->tls(); }
    void advance_clock(std::int64_t seconds) { *m_now += seconds; }

    // Registers `username` (password "secret-<username>") and returns its refresh token.
    [[nodiscard]] std::string register_and_login(const std::string& username) const;
    // Exchanges a refresh token for an access token.
    [[nodiscard]] std::string access_token(const std::string& refresh_token) const;

  private:
    std::shared_ptr<std::atomic<std::int64_t>> m_now;
    std::unique_ptr<server> m_server;
    int m_port = 0;
    std::thread m_thread;
};

[[nodiscard]] httplib::Headers bearer(const std::string& token);

// A bare client socket to 127.0.0.1 for the abuse tests: optionally through a TLS handshake (the
// server's certificate is not checked), then raw bytes in either direction.
class raw_client {
  public:
    // `before_handshake` goes out first, in the clear, as a balancer's PROXY protocol header does.
    explicit raw_client(int port, bool handshake = true, std::string_view before_handshake = {});
    ~raw_client();
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0 && (m_ssl != nullptr || !m_handshake); }
    // Sends all of `bytes`; false once the server has closed or reset the connection.
    bool send(std::string_view bytes);
    // Reads until the server closes the connection or `timeout` passes; `closed` tells which.
    [[nodiscard]] std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr);

  private:
    int m_fd = -1;
    bool m_handshake;
    void* m_context = nullptr;
    void* m_ssl = nullptr;
};

// The real quorvix-server executable as a child process, given `args` after the program name: its
// standard output on a pipe, its standard error appended to `error_file` (when given) and its
// standard input fed from `input` (when given). Killed when destroyed while still running.
class server_child {
  public:
    explicit server_child(std::vector<std::string> args, const std::filesystem::path& error_file = {},
                          const std::optional<std::string>& input = std::nullopt);
    ~server_child();
    server_child(const server_child&) = delete;
    server_child& operator=(const server_child&) = delete;

    // The next line of standard output; empty once it has closed.
    [[nodiscard]] std::string read_line();
    // The port of the "listening on https://127.0.0.1:<port>" line the server prints next, or 0
    // when the next line is another or the server exited.
    [[nodiscard]] int port();
    // Waits for the end; the exit status, or 128 + the signal that ended it.
    int wait();
    // The same if the process ends within `limit`, else nullopt (it is then left running).
    [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds limit);
    int signal_and_wait(int sig);
    // What it wrote to standard error so far ("" without an error file).
    [[nodiscard]] std::string errors() const;
    [[nodiscard]] pid_t pid() const { return m_pid; }

  private:
    std::vector<std::string> m_args;
    std::filesystem::path m_error_file;
    pid_t m_pid = -1;
    bool m_reaped = false;
    FILE* m_out = nullptr;
};

// A client for a server started as a child process, trusting only the CA certificate `ca` and
// waiting long enough for a login's real scrypt cost on a busy machine.
[[nodiscard]] std::unique_ptr<httplib::SSLClient> client_for(int port, const std::filesystem::path& ca);

// The parsed JSON body, or a discarded value when the body is not JSON.
[[nodiscard]] nlohmann::json body_json(const httplib::Result& result);

}  // namespace quorvix::server::testing

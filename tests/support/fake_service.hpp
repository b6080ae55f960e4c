#pragma once
// A scriptable HTTPS service for tests: a cpp-httplib SSLServer on 127.0.0.1 with a port of the system's choosing,
// running on its own thread, that answers each method and path as the test scripted it and records every request.
//
//   quorvix::test::certificates certs;
//   quorvix::test::fake_service service(certs);
//   service.on("POST", "/accounts/login", {.status = 200, .body = "refresh", .content_type = "text/plain"});
//   services::endpoints endpoints{service.base_url(), service.base_url(), certs.ca_file};
//   ... run the code under test ...
//   auto seen = service.requests();   // method, target, headers and body of each request, in arrival order
//
// A request with no script gets 404 and an empty body. Scripts may be replaced at any time; a handler function may
// compute the reply from the request. `gate` holds a reply back until the test opens it, which lets a test act while
// a request is known to be in flight without relying on timing.

#include "support/certificates.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvix::test {

// A latch that scripted replies wait on until the test opens it; the service opens it too when it stops.
class gate {
  public:
    void open();
    void wait();

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// How a scripted request ends.
enum class ending {
    complete,   // the whole reply is sent
    no_answer,  // the connection is closed before anything is sent back
    mid_body,   // status and headers are sent, then half of the body, then the connection is closed
    chunked,    // the whole reply is sent in chunks of at most 1 MiB, with no length announced
};

struct reply {
    int status = 200;
    std::string body{};
    // Sent as the Content-Type header exactly, e.g. "text/plain; charset=iso-8859-1"; empty sends none.
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};  // further headers, e.g. {"Location", "/other"}
    std::chrono::milliseconds delay{0};                          // waited before answering (cut short by stop)
    std::shared_ptr<gate> hold{};                                // waited on before answering, when set
    ending end = ending::complete;
};

struct recorded_request {
    std::string method;
    std::string target;                               // path and query exactly as sent
    std::string path;                                 // without the query
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The first value of a header (name in any case), if it was sent.
    [[nodiscard]] std::optional<std::string> header(std::string name) const;
};

class fake_service {
  public:
    using handler = std::function<reply(const recorded_request&)>;

    // Starts serving with the certificate and key of `certs`; throws std::runtime_error when it cannot listen.
    explicit fake_service(const certificates& certs);
    // Stops serving; waiting replies are released and the thread is joined.
    ~fake_service();
    fake_service(const fake_service&) = delete;
    fake_service& operator=(const fake_service&) = delete;

    // "https://127.0.0.1:<port>", no trailing slash.
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] int port() const { return m_port; }

    // Scripts `method` (GET, POST, PATCH, PUT, DELETE) on `path` (exact, without query), replacing an earlier script.
    void on(const std::string& method, const std::string& path, reply answer);
    void on(const std::string& method, const std::string& path, handler make_answer);

    // Every request so far, in arrival order (recorded before any delay or gate).
    [[nodiscard]] std::vector<recorded_request> requests() const;
    // Requests so far to one method and path.
    [[nodiscard]] std::vector<recorded_request> requests_to(const std::string& method, const std::string& path) const;
    // Blocks until at least `count` requests have arrived; false if that has not happened within a minute.
    [[nodiscard]] bool wait_for_requests(std::size_t count) const;

  private:
    void answer(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, handler> m_routes;
    std::vector<recorded_request> m_requests;
    std::vector<std::shared_ptr<gate>> m_gates;  // every gate a reply has waited on, opened at stop
};

// A JSON Web Token whose payload is {"exp":<exp>,"sub":"student"}; header and signature are fixed filler.
[[nodiscard]] std::string make_jwt(long long exp);
// A token with the given payload text, encoded as unpadded URL-safe Base64.
[[nodiscard]] std::string make_jwt_with_payload(const std::string& payload_json);

}  // namespace quorvix::test

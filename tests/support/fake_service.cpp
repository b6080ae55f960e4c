/*
 * Answers HTTPS requests on a loopback port from a table of scripts that tests may change while it
 * runs. The server hands requests to answer(), which records them and copies the matching handler
 * under m_mutex, then runs it unlocked, waits out any delay and gate, and produces the chosen
 * ending. m_mutex also guards the gate list and the stop flag, and m_changed signals both new
 * arrivals and stopping. The destructor must release waiting replies before it stops the server,
 * since a blocked reply would keep the server thread from finishing.
 */
#include "support/fake_service.hpp"

#include "base/encoding.hpp"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorvix::test {

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// cpp-httplib files the peer's and its own address among the request headers; no client sent those.
bool added_by_server(const std::string& lower_name) {
    return lower_name == "remote_addr" || lower_name == "remote_port" || lower_name == "local_addr" ||
           lower_name == "local_port";
}

}  // namespace

void gate::open() {
    {
        std::lock_guard lock(m_mutex);
        // Nothing sets this back to false, so a gate stays open and later waits return at once.
        m_open = true;
    }
    m_opened.notify_all();
}

void gate::wait() {
    std::unique_lock lock(m_mutex);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups.
    m_opened.wait(lock, [this] { return m_open; });
}

std::optional<std::string> recorded_request::header(std::string name) const {
    // Names are stored in lower case by answer(), so the lookup has to fold its argument the same
    // way.
    auto it = headers.find(lower(std::move(name)));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

fake_service::fake_service(const certificates& certs)
    : m_server(std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str())) {
    if (!m_server->is_valid()) throw std::runtime_error("fake service: cannot load the certificate or key");
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    // One catch-all handler serves the registered methods; the real routing happens in answer()
    // through m_routes, so scripts can change after the server has started.
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    m_server->Patch(".*", handle);
    m_server->Put(".*", handle);
    m_server->Delete(".*", handle);
    // Binding here, before the thread starts, makes the port known by the time the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("fake service: cannot bind to 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Requests sent before the loop runs would still be queued by the kernel, but stop() before it runs would hang.
    while (!m_server->is_running()) std::this_thread::yield();
}

fake_service::~fake_service() {
    std::vector<std::shared_ptr<gate>> gates;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Copied so that the gates can be opened without holding m_mutex. A reply that registers
        // its gate after this point sees m_stopping and opens the gate itself.
        gates = m_gates;
    }
    m_changed.notify_all();
    for (auto& g : gates) g->open();
    m_server->stop();
    m_thread.join();
}

std::string fake_service::base_url() const { return "https://127.0.0.1:" + std::to_string(m_port); }

void fake_service::on(const std::string& method, const std::string& path, reply answer) {
    // Naming the handler type picks the other overload. Each request gets a copy of the reply, but
    // the copies share one gate through `hold`.
    on(method, path, handler([answer = std::move(answer)](const recorded_request&) { return answer; }));
}

void fake_service::on(const std::string& method, const std::string& path, handler make_answer) {
    std::lock_guard lock(m_mutex);
    m_routes[{method, path}] = std::move(make_answer);
}

std::vector<recorded_request> fake_service::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<recorded_request> fake_service::requests_to(const std::string& method, const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<recorded_request> out;
    for (const auto& r : m_requests) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

bool fake_service::wait_for_requests(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    // Counts requests of any method and path since the service started, not since this call.
    return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_requests.size() >= count; });
}

void fake_service::answer(const httplib::Request& req, httplib::Response& res) {
    recorded_request seen{req.method, req.target, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
        auto key = lower(name);
        if (!added_by_server(key)) seen.headers.emplace(std::move(key), value);
    }
    // Copied out under the lock and called after it is released, so a handler may itself call on()
    // or requests() without deadlock, and replacing the script does not disturb a call in
    // progress.
    handler make_answer;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(seen);
        auto route = m_routes.find({req.method, req.path});
        if (route != m_routes.end()) make_answer = route->second;
    }
    m_changed.notify_all();

    reply out = make_answer ? make_answer(seen) : reply{.status = 404, .content_type = ""};
    if (out.delay.count() > 0) {
        std::unique_lock lock(m_mutex);
        // New arrivals signal m_changed too; the predicate sends the wait back to sleep for the
        // rest of the delay unless the service is stopping.
        m_changed.wait_for(lock, out.delay, [this] { return m_stopping; });
    }
    if (out.hold) {
        {
            std::lock_guard lock(m_mutex);
            m_gates.push_back(out.hold);
            // Registering the gate and checking the flag under one lock leaves no gap: either the
            // destructor finds this gate in the list, or the flag is already set here. Otherwise
            // the wait below could block shutdown forever.
            if (m_stopping) out.hold->open();
        }
        out.hold->wait();
    }

    if (out.end == ending::no_answer) {
        // Closing the socket under the server makes its reply fail to send, so the client gets nothing at all.
        ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        return;
    }
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name.c_str(), value);
    if (out.end == ending::mid_body) {
        // Announces the whole length, sends the first half, then gives up, which makes the server drop the
        // connection. The body needs at least two bytes.
        auto body = std::make_shared<std::string>(out.body);
        res.set_content_provider(body->size(), out.content_type.c_str(),
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // For a body of 5 bytes, the first call has offset 0 and
                                     // writes 5 / 2 = 2 bytes; the second has offset 2 and returns
                                     // false, which ends the reply short of the announced 5.
                                     if (offset > 0 || body->size() < 2) return false;
                                     sink.write(body->data(), body->size() / 2);
                                     return true;
                                 });
        return;
    }
    if (out.end == ending::chunked) {
        // The provider runs after answer() has returned and `out` is gone, so the lambda shares
        // ownership of its own copy of the body.
        auto body = std::make_shared<std::string>(out.body);
        res.set_chunked_content_provider(out.content_type.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // The offset advances by what was written: a body of 2.5 MiB goes out as 1 MiB, 1 MiB
            // and 0.5 MiB, and the next call finds the offset at the end and finishes. An empty
            // body finishes on the first call.
            return sink.write(body->data() + offset, std::min<std::size_t>(body->size() - offset, 1 << 20));
        });
        return;
    }
    if (out.content_type.empty()) {
        res.body = out.body;
    } else {
        res.set_content(out.body, out.content_type.c_str());
    }
}

std::string make_jwt_with_payload(const std::string& payload_json) {
    // The third part is a constant, not computed from the other two, so tokens with different
    // payloads share it.
    return base::base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base::base64url_encode(payload_json) +
           ".c2lnbmF0dXJl";
}

std::string make_jwt(long long exp) {
    // The expiry goes in as a bare JSON number: make_jwt(5) has the payload
    // {"exp":5,"sub":"student"}.
    return make_jwt_with_payload(R"({"exp":)" + std::to_string(exp) + R"(,"sub":"student"})");
}

}  // namespace quorvix::test

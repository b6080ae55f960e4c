#include "transport/https.hpp"

#include "transport/proxy_protocol.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>

namespace quorvix::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
// Connections over TCP and over a Unix domain socket are served by the same code.
using any_socket = asio::generic::stream_protocol::socket;
using any_stream = beast::basic_stream<asio::generic::stream_protocol>;

// The peer text of every client on the Unix domain socket, which has no address.
constexpr const char* k_local_peer = "local";

// Memory is given back to the system after a crowd of at least this many connections has mostly gone.
constexpr std::size_t k_trim_after_connections = 64;

http_response json_error(int status, std::string_view detail) {
    const nlohmann::json body = {{"detail", detail}};
    return {.status = status,
            .content_type = "application/json",
            .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            .headers = {}};
}

void log_line(std::string_view line) {
    static std::mutex mutex;
    std::string text = "quorvix-server: ";
    text += line;
    text += '\n';
    const std::scoped_lock lock(mutex);
    std::size_t done = 0;
    while (done < text.size()) {
        const auto written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

namespace {

// What the log shows of a request target: the path only (queries are left out), printable, bounded.
std::string loggable_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string out;
    for (const char c : target.substr(0, 200)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
    }
    if (target.size() > 200) out += "...";
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

std::string address_text(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

}  // namespace

class connection;

struct https_server::impl {
    network_limits limits;
    request_handler handler;
    asio::ssl::context ssl{asio::ssl::context::tls_server};

    std::mutex mutex;  // guards the four members below
    std::size_t total = 0;
    std::size_t peak = 0;  // the most connections at once since memory was last given back
    std::unordered_map<std::string, std::size_t> per_address;
    std::unordered_map<connection*, std::weak_ptr<connection>> live;

    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> last_refusal_logged{0};
    bool signals_wanted = false;
    std::chrono::steady_clock::time_point stop_deadline;

    // Declared after everything a connection touches, so pending handlers (which own connections)
    // are destroyed while those members still exist.
    asio::io_context io;
    asio::strand<asio::io_context::executor_type> control{io.get_executor()};
    tcp::acceptor acceptor{control};
    asio::steady_timer accept_retry{control};
    asio::steady_timer stop_timer{control};
    std::optional<asio::signal_set> signals;

    impl(network_limits l, request_handler h) : limits(l), handler(std::move(h)), io(static_cast<int>(l.io_threads)) {}

    local::acceptor unix_acceptor{control};
    std::string unix_path;  // removed again when the server ends

    void accept();
    void accept_unix();
    void admit(any_socket socket, std::string peer);
    void accept_failed(const beast::error_code& ec, bool unix_socket);
    [[nodiscard]] bool trusted(const std::string& peer) const {
        return std::ranges::find(limits.trusted_proxies, peer) != limits.trusted_proxies.end();
    }
    // Counts one more connection from `peer` unless it already has its share; false when refused.
    // Caller holds `mutex`.
    [[nodiscard]] bool count_peer(const std::string& peer) {
        auto& from_peer = per_address[peer];
        if (from_peer >= limits.max_connections_per_address) {
            if (from_peer == 0) per_address.erase(peer);
            return false;
        }
        ++from_peer;
        return true;
    }
    void uncount_peer(const std::string& peer) {
        if (auto found = per_address.find(peer); found != per_address.end() && --found->second == 0) {
            per_address.erase(found);
        }
    }
    // A balancer's connection now speaks for `client`: its per-address limit applies from here.
    [[nodiscard]] bool admit_behind_proxy(const std::string& client) {
        const std::scoped_lock lock(mutex);
        if (count_peer(client)) return true;
        log_refusal("refused a connection from " + client + " (through a balancer): too many connections");
        return false;
    }
    void release(connection* gone, const std::string& peer, bool counted) {
        bool give_back = false;
        {
            const std::scoped_lock lock(mutex);
            --total;
            if (counted) uncount_peer(peer);
            live.erase(gone);
            // Once most of a crowd of connections has gone, the memory they took (buffers, TLS state, spread over
            // the I/O threads' heaps) goes back to the system instead of staying with the process.
            if (peak >= k_trim_after_connections && total <= peak / 4) {
                peak = total;
                give_back = true;
            }
        }
        if (give_back) asio::post(control, [] { ::malloc_trim(0); });
    }
    void begin_stop();
    void wait_for_drain();
    // At most one line a second about refused connections, so a flood cannot fill the log.
    void log_refusal(std::string_view text) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        auto last = last_refusal_logged.load();
        if (now > last && last_refusal_logged.compare_exchange_strong(last, now)) log_line(text);
    }
};

class connection : public std::enable_shared_from_this<connection> {
  public:
    // `behind_proxy`: the peer is a trusted balancer, not yet counted per address, and the connection
    // starts with a PROXY protocol header.
    connection(https_server::impl& server, any_socket socket, std::string peer, bool behind_proxy)
        : m_server(server),
          m_stream(std::move(socket), server.ssl),
          m_buffer(server.limits.max_header_bytes + 4096),
          m_peer(std::move(peer)),
          m_counted(!behind_proxy) {}
    ~connection() { m_server.release(this, m_peer, m_counted); }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void start() {
        tcp_layer().expires_after(m_server.limits.request_timeout);
        if (!m_counted) return read_proxy_header();
        handshake();
    }

    // On the connection's strand: idle or half-received requests are cut, answers being made still go out.
    void request_stop() {
        m_stop_requested = true;
        if (m_phase == phase::handshake || m_phase == phase::reading || m_phase == phase::draining) close();
    }

    [[nodiscard]] auto executor() { return m_stream.get_executor(); }

  private:
    enum class phase { handshake, reading, handling, writing, draining, closed };

    any_stream& tcp_layer() { return beast::get_lowest_layer(m_stream); }

    // Bytes read past the PROXY header are the start of the TLS handshake and are handed to it.
    void handshake(std::string_view already_read = {}) {
        m_early = std::string(already_read);
        // The default argument works around Boost 1.81's Beast, whose buffered handshake asks for a handler
        // callable with the error alone, though it calls it with the bytes used as well.
        m_stream.async_handshake(asio::ssl::stream_base::server, asio::const_buffer(m_early.data(), m_early.size()),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
                                     self->m_early = {};
                                     if (ec) return self->close();
                                     self->read_request();
                                 });
    }

    // Reads the balancer's header within the handshake's deadline; a malformed or missing one closes the
    // connection, as the balancer is trusted to send it on every connection.
    void read_proxy_header() {
        if (m_proxy_bytes.empty()) m_proxy_bytes.resize(k_proxy_header_limit);
        tcp_layer().async_read_some(
            asio::buffer(m_proxy_bytes.data() + m_proxy_have, m_proxy_bytes.size() - m_proxy_have),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec || self->m_stop_requested) return self->close();
                self->m_proxy_have += n;
                const std::string_view seen(self->m_proxy_bytes.data(), self->m_proxy_have);
                const auto parsed = parse_proxy_header(seen);
                if (std::holds_alternative<proxy_incomplete>(parsed)) {
                    if (self->m_proxy_have == self->m_proxy_bytes.size()) return self->close();
                    return self->read_proxy_header();
                }
                if (const auto* bad = std::get_if<proxy_malformed>(&parsed)) {
                    self->m_server.log_refusal("closed a connection from the balancer " + self->m_peer + ": " +
                                               bad->reason);
                    return self->close();
                }
                const auto& header = std::get<proxy_header>(parsed);
                // A header without a client (a health check) keeps the balancer's address, uncounted.
                if (header.client) {
                    if (!self->m_server.admit_behind_proxy(*header.client)) return self->close();
                    self->m_peer = *header.client;
                    self->m_counted = true;
                }
                const auto rest = seen.substr(header.length);
                self->m_proxy_bytes = {};
                self->handshake(rest);
            });
    }

    void read_request() {
        if (m_stop_requested || m_server.stopping) return close();
        m_phase = phase::reading;
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_server.limits.max_header_bytes));
        m_parser->body_limit(m_server.limits.max_body_bytes);
        // One deadline for the whole request, from here to its last byte.
        tcp_layer().expires_after(m_server.limits.request_timeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (ec) return read_failed(ec);
        const auto& req = m_parser->get();
        m_method = std::string(req.method_string());
        m_target = std::string(req.target());
        if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > m_server.limits.max_header_fields) {
            return refuse(431, "The request has too many header fields");
        }
        if (const auto encoding = req.find(http::field::content_encoding);
            encoding != req.end() && !equals_ignoring_case(encoding->value(), "identity")) {
            return refuse(415, "Encoded request bodies are not accepted");
        }
        if (const auto transfer = req.find(http::field::transfer_encoding);
            transfer != req.end() && !equals_ignoring_case(transfer->value(), "chunked")) {
            return refuse(415, "Only the chunked transfer encoding is accepted");
        }
        if (const auto length = m_parser->content_length(); length && *length > m_server.limits.max_body_bytes) {
            return refuse(413, body_limit_text());
        }
        if (const auto expect = req.find(http::field::expect);
            expect != req.end() && equals_ignoring_case(expect->value(), "100-continue")) {
            m_continue = {};
            m_continue.version(req.version());
            m_continue.result(http::status::continue_);
            http::async_write(m_stream, m_continue, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(m_stream, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->read_failed(ec);
            self->dispatch();
        });
    }

    std::string body_limit_text() const {
        return "The request body is larger than " + std::to_string(m_server.limits.max_body_bytes / 1024) + " KiB";
    }

    void read_failed(beast::error_code ec) {
        if (ec == http::error::body_limit) return refuse(413, body_limit_text());
        if (ec == http::error::header_limit) return refuse(431, "The request header is too large");
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(400, "The request could not be read");
        }
        // The client went away, took too long, or the server is stopping.
        close();
    }

    void dispatch() {
        m_phase = phase::handling;
        auto& req = m_parser->get();
        m_version = req.version();
        m_keep_alive = req.keep_alive();
        http_request request;
        request.method = m_method;
        request.target = m_target;
        if (const auto auth = req.find(http::field::authorization); auth != req.end()) {
            request.authorization = std::string(auth->value());
        }
        if (const auto key = req.find("Idempotency-Key"); key != req.end()) {
            request.idempotency_key = std::string(key->value());
        }
        request.body = std::move(req.body());
        request.peer = m_peer;
        // Nothing closes the socket while the request is being handled, so another thread may poll it.
        request.client_gone = [self = shared_from_this()] { return self->peer_hung_up(); };
        m_parser.reset();
        // The handler's time is not the client's: no deadline until the answer is written.
        tcp_layer().expires_never();
        auto self = shared_from_this();
        m_server.handler(std::move(request), [self](http_response response) {
            asio::post(self->executor(),
                       [self, response = std::move(response)]() mutable { self->send(std::move(response), false); });
        });
    }

    // Whether the client shut down its sending side or the connection broke; pending bytes (a pipelined
    // request, TLS alerts) do not count.
    bool peer_hung_up() {
        pollfd watch{.fd = tcp_layer().socket().native_handle(), .events = POLLRDHUP, .revents = 0};
        if (::poll(&watch, 1, 0) != 1) return false;
        return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // Answers a request that will not be read to its end, then closes the connection.
    void refuse(int status, std::string_view detail) {
        m_version = 11;
        m_keep_alive = false;
        m_parser.reset();
        send(json_error(status, detail), true);
    }

    void send(http_response answer, bool then_drain) {
        if (m_phase == phase::closed) return;
        m_phase = phase::writing;
        if (answer.status >= 400) {
            log_line(m_peer + " " + (m_method.empty() ? "-" : m_method) + " " +
                     (m_target.empty() ? "-" : loggable_path(m_target)) + " " + std::to_string(answer.status));
        }
        m_response = {};
        m_response.version(m_version);
        m_response.result(static_cast<unsigned>(answer.status));
        if (!answer.content_type.empty()) m_response.set(http::field::content_type, answer.content_type);
        for (const auto& [name, value] : answer.headers) m_response.set(name, value);
        m_response.body() = std::move(answer.body);
        m_response.keep_alive(m_keep_alive && !m_stop_requested && !m_server.stopping);
        m_response.prepare_payload();
        tcp_layer().expires_after(m_server.limits.request_timeout);
        http::async_write(m_stream, m_response,
                          [self = shared_from_this(), then_drain](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              if (then_drain) return self->drain();
                              if (!self->m_response.keep_alive()) return self->close();
                              self->m_method.clear();
                              self->m_target.clear();
                              self->read_request();
                          });
    }

    // After an early answer the client may still be sending; closing at once would reset the
    // connection and could lose the answer, so what arrives is read and dropped for a short while.
    void drain() {
        if (m_stop_requested) return close();
        m_phase = phase::draining;
        beast::error_code ignored;
        tcp_layer().socket().shutdown(any_socket::shutdown_send, ignored);
        tcp_layer().expires_after(std::chrono::seconds(1));
        m_buffer.clear();
        drain_some(0);
    }

    void drain_some(std::size_t drained) {
        constexpr std::size_t k_drain_limit = 1024 * 1024;
        if (drained > k_drain_limit) return close();
        tcp_layer().async_read_some(m_buffer.prepare(4096),
                                    [self = shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                                        if (ec) return self->close();
                                        self->drain_some(drained + n);
                                    });
    }

    void close() {
        m_phase = phase::closed;
        beast::error_code ignored;
        tcp_layer().socket().shutdown(any_socket::shutdown_both, ignored);
        tcp_layer().close();
    }

    https_server::impl& m_server;
    beast::ssl_stream<any_stream> m_stream;
    beast::flat_buffer m_buffer;
    std::string m_peer;
    bool m_counted;  // m_peer holds one of its per-address connections
    std::string m_proxy_bytes;
    std::size_t m_proxy_have = 0;
    std::string m_early;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    http::response<http::empty_body> m_continue;
    std::string m_method;
    std::string m_target;
    unsigned m_version = 11;
    bool m_keep_alive = false;
    bool m_stop_requested = false;
    phase m_phase = phase::handshake;
};

void https_server::impl::accept_failed(const beast::error_code& ec, bool unix_socket) {
    // Out of file descriptors, most likely: wait a moment instead of spinning.
    log_refusal("accepting a connection failed: " + ec.message());
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this, unix_socket](beast::error_code waited) {
        if (waited || stopping) return;
        unix_socket ? accept_unix() : accept();
    });
}

void https_server::impl::accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || stopping) return;
        if (ec) return accept_failed(ec, false);
        const auto remote = socket.remote_endpoint(ec);
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            std::string peer = address_text(remote.address());
            admit(any_socket(std::move(socket)), std::move(peer));
        }
        accept();
    });
}

void https_server::impl::accept_unix() {
    unix_acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, local::socket socket) {
        if (ec == asio::error::operation_aborted || stopping) return;
        if (ec) return accept_failed(ec, true);
        admit(any_socket(std::move(socket)), k_local_peer);
        accept_unix();
    });
}

void https_server::impl::admit(any_socket socket, std::string peer) {
    beast::error_code ec;
    // A balancer carries every client: its connections count per address once its header names one.
    const bool behind_proxy = trusted(peer);
    {
        const std::scoped_lock lock(mutex);
        if (total >= limits.max_connections || (!behind_proxy && !count_peer(peer))) {
            socket.close(ec);
            log_refusal("refused a connection from " + peer + ": too many connections");
            return;
        }
        ++total;
        peak = std::max(peak, total);
    }
    auto conn = std::make_shared<connection>(*this, std::move(socket), std::move(peer), behind_proxy);
    {
        const std::scoped_lock lock(mutex);
        live.emplace(conn.get(), conn);
    }
    asio::dispatch(conn->executor(), [conn] { conn->start(); });
}

void https_server::impl::begin_stop() {
    if (stopping.exchange(true)) return;
    beast::error_code ignored;
    acceptor.close(ignored);
    if (unix_acceptor.is_open()) {
        unix_acceptor.close(ignored);
        ::unlink(unix_path.c_str());
    }
    accept_retry.cancel();
    if (signals) signals->cancel(ignored);
    std::vector<std::weak_ptr<connection>> all;
    {
        const std::scoped_lock lock(mutex);
        all.reserve(live.size());
        for (const auto& [key, weak] : live) all.push_back(weak);
    }
    for (const auto& weak : all) {
        if (auto conn = weak.lock()) asio::post(conn->executor(), [conn] { conn->request_stop(); });
    }
    stop_deadline = std::chrono::steady_clock::now() + limits.stop_grace;
    wait_for_drain();
}

void https_server::impl::wait_for_drain() {
    {
        const std::scoped_lock lock(mutex);
        if (live.empty() || std::chrono::steady_clock::now() >= stop_deadline) {
            io.stop();
            return;
        }
    }
    stop_timer.expires_after(std::chrono::milliseconds(20));
    stop_timer.async_wait([this](beast::error_code ec) {
        if (!ec) wait_for_drain();
    });
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

https_server::https_server(std::unique_ptr<impl> impl) : m_impl(std::move(impl)) {}

https_server::~https_server() = default;

result<std::unique_ptr<https_server>> https_server::create(const tls_identity& identity, network_limits limits,
                                                           request_handler handler) {
    if (limits.io_threads == 0) limits.io_threads = 1;
    auto state = std::make_unique<impl>(limits, std::move(handler));
    auto& ssl = state->ssl;
    ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    SSL_CTX_set_mode(ssl.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    beast::error_code ec;
    ssl.use_certificate_chain_file(identity.certificate_chain_file, ec);
    if (ec) return std::unexpected("Cannot load the TLS certificate " + identity.certificate_chain_file);
    ssl.use_private_key_file(identity.private_key_file, asio::ssl::context::pem, ec);
    if (ec) return std::unexpected("Cannot load the TLS private key " + identity.private_key_file);
    if (SSL_CTX_check_private_key(ssl.native_handle()) != 1) {
        return std::unexpected("The TLS private key does not belong to the certificate " +
                               identity.certificate_chain_file);
    }
    return std::unique_ptr<https_server>(new https_server(std::move(state)));
}

result<std::string> https_server::listen(const std::string& address, int port) {
    auto& acceptor = m_impl->acceptor;
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) return std::unexpected("Not an IP address: " + address);
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    const std::string wanted = (ip.is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return std::unexpected("Cannot listen on " + wanted + ": " + ec.message());
    // Lets a restart bind while old connections linger in TIME_WAIT; Linux still refuses an
    // address that a live listener holds. SO_REUSEPORT, which would share it, is never set.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return std::unexpected("Cannot listen on " + wanted + ": " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("Cannot listen on " + wanted + ": " + ec.message());
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected("Cannot listen on " + wanted + ": " + ec.message());
    const auto host = bound.address().to_string();
    return (bound.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(bound.port());
}

namespace {

// A socket file left behind by a server that is gone (nothing accepts on it) may be replaced; anything else at
// `path` may not.
result<void> clear_stale_socket(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (!S_ISSOCK(st.st_mode)) return std::unexpected("Cannot listen on " + path + ": it exists and is not a socket");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("Cannot listen on " + path + ": " + std::strerror(errno));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    if (live || error != ECONNREFUSED) return std::unexpected("Cannot listen on " + path + ": another server uses it");
    ::unlink(path.c_str());
    return {};
}

}  // namespace

result<std::string> https_server::listen_unix(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::unexpected("The socket path must be absolute: " + path);
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        return std::unexpected("The socket path is longer than " + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) +
                               " bytes: " + path);
    }
    // Whoever can enter the directory can connect; only its owner may.
    const std::string dir = std::filesystem::path(path).parent_path().string();
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected("Cannot listen on " + path + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::unexpected("Cannot listen on " + path + ": " + dir +
                               " must be a directory of this user that nobody else can enter (mode 700)");
    }
    if (auto cleared = clear_stale_socket(path); !cleared) return std::unexpected(cleared.error());
    auto& acceptor = m_impl->unix_acceptor;
    beast::error_code ec;
    const local::endpoint endpoint(path);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (ec) return std::unexpected("Cannot listen on " + path + ": " + ec.message());
    m_impl->unix_path = path;
    // The directory already keeps others out; the socket itself says the same.
    ::chmod(path.c_str(), 0600);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("Cannot listen on " + path + ": " + ec.message());
    return path;
}

void https_server::stop_on_signals() {
    m_impl->signals_wanted = true;
    m_impl->signals.emplace(m_impl->control, SIGTERM, SIGINT);
    m_impl->signals->async_wait([impl = m_impl.get()](beast::error_code ec, int) {
        if (!ec) impl->begin_stop();
    });
}

void https_server::run() {
    auto& state = *m_impl;
    const bool unblock = state.signals_wanted;
    auto serve = [&state, unblock] {
        if (unblock) {
            // The signals were blocked since start-up; one that came early is pending and is taken now,
            // by the handler the signal set installed.
            const sigset_t set = stop_signals();
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
        state.io.run();
    };
    asio::post(state.control, [&state] {
        if (state.acceptor.is_open()) state.accept();
        if (state.unix_acceptor.is_open()) state.accept_unix();
    });
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < state.limits.io_threads; ++i) threads.emplace_back(serve);
    serve();
    for (auto& t : threads) t.join();
    if (unblock) {
        const sigset_t set = stop_signals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
}

void https_server::stop() {
    asio::post(m_impl->control, [impl = m_impl.get()] { impl->begin_stop(); });
}

}  // namespace quorvix::server

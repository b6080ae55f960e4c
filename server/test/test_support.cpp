/*
 * Gives the tests a server to talk to in one of two ways. running_server builds it inside the test
 * process and runs its loop on a thread, with a clock that advance_clock() moves; server_child
 * forks and executes the real program and talks to it over pipes. The helpers then log in over
 * HTTPS: register_and_login() yields the refresh token, access_token() exchanges it, and bearer()
 * puts the result in a header. raw_client works below HTTP, on the plain socket or on TLS, for
 * input that an HTTP library would not send.
 */
#include "test/test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <regex>

namespace quorvix::server::testing {

// Creates, binds, then starts the loop, in that order, so port() is valid as soon as the
// constructor returns. A failure in create() or bind() throws before the thread exists, leaving
// nothing to stop or join.
running_server::running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed,
                               const std::function<void(server_options&)>& adjust)
    : m_now(std::make_shared<std::atomic<std::int64_t>>(k_start_time)) {
    server_options options;
    options.data_dir = data_dir;
    options.port = 0;
    options.seed = seed;
    // The lambda holds its own share of the counter, so the clock stays readable however long the
    // server keeps it, and advance_clock() changes the same atomic value from the test's thread.
    options.clock = [now = m_now] { return now->load(); };
    // Cheap scrypt keeps account-heavy tests quick; the hash format and code path are the same.
    options.cost = {.log_n = 10, .r = 8, .p = 1};
    // Tests make many accounts from 127.0.0.1; the test of the registration limit sets one.
    options.registrations.per_address = 0;
    // Runs after the defaults above, so a test can override any of them.
    if (adjust) adjust(options);
    auto created = server::create(std::move(options));
    if (!created) throw std::runtime_error(created.error());
    m_server = std::move(*created);
    auto port = m_server->bind();
    if (!port) throw std::runtime_error(port.error());
    m_port = *port;
    // The socket is already listening, so requests sent before the loop starts simply wait.
    m_thread = std::thread([this] { (void)m_server->run(); });
}

running_server::running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed,
                               const std::string& database)
    : running_server(data_dir, seed, [database](server_options& options) { options.database = database; }) {}

// stop() has to come first, as join() waits for run() to return. The join in turn ensures that the
// thread is done with m_server before the members are destroyed.
running_server::~running_server() {
    m_server->stop();
    m_thread.join();
}

std::unique_ptr<httplib::SSLClient> running_server::client(const std::string& host) const {
    auto client = std::make_unique<httplib::SSLClient>(host, m_port);
    client->set_ca_cert_path(tls().ca_certificate.c_str());
    client->enable_server_certificate_verification(true);
    // Paths in the tests are written already encoded, exactly as the app sends them.
    client->set_url_encode(false);
    return client;
}

// The login answer's body is returned as it stands and is what access_token() expects. Any status
// other than 201 and then 200 throws, so a broken setup ends the test here and not in a later
// check.
std::string running_server::register_and_login(const std::string& username) const {
    auto http = client();
    const nlohmann::json account = {{"first_name", "First " + username},
                                    {"last_name", "Last"},
                                    {"username", username},
                                    {"password", "secret-" + username}};
    auto registered = http->Post("/accounts/register", account.dump(), "application/json");
    if (!registered || registered->status != 201) throw std::runtime_error("registration failed");
    const nlohmann::json credentials = {{"username", username}, {"password", "secret-" + username}};
    auto login = http->Post("/accounts/login", credentials.dump(), "application/json");
    if (!login || login->status != 200) throw std::runtime_error("login failed");
    return login->body;
}

std::string running_server::access_token(const std::string& refresh_token) const {
    auto answer =
        client()->Post("/accounts/validate", nlohmann::json{{"token", refresh_token}}.dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("token exchange failed");
    return nlohmann::json::parse(answer->body).at("jwt_token").get<std::string>();
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// A request that got no answer also gives the discarded value, so is_discarded() covers both cases
// and nothing is thrown.
nlohmann::json body_json(const httplib::Result& result) {
    if (!result) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(result->body, nullptr, false);
}

// Failures do not throw; the caller checks connected(). Ignoring SIGPIPE applies to the whole test
// process and outlasts this object. It is needed because SSL_write, unlike the send calls here,
// cannot be given MSG_NOSIGNAL.
raw_client::raw_client(int port, bool handshake, std::string_view before_handshake) : m_handshake(handshake) {
    // Writing to a connection the server has cut must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // A partial send counts as a failure too, since the server would otherwise see a cut-off
    // prefix followed by the handshake.
    if (!before_handshake.empty() && ::send(m_fd, before_handshake.data(), before_handshake.size(), MSG_NOSIGNAL) !=
                                         static_cast<ssize_t>(before_handshake.size())) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (!handshake) return;
    auto* context = SSL_CTX_new(TLS_client_method());
    // Stored before the handshake so that the destructor frees the context even when SSL_connect
    // fails.
    m_context = context;
    auto* ssl = SSL_new(context);
    SSL_set_fd(ssl, m_fd);
    // After a failed handshake the socket stays open but connected() is false, because m_ssl is
    // null while m_handshake is true. send() then refuses, whereas receive() still reads the raw
    // socket.
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    m_ssl = ssl;
}

// SSL_free leaves a descriptor set with SSL_set_fd open, hence the separate close. No SSL_shutdown
// is made, so the server sees the connection end without a TLS close_notify.
raw_client::~raw_client() {
    if (m_ssl) SSL_free(static_cast<SSL*>(m_ssl));
    if (m_context) SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
    if (m_fd >= 0) ::close(m_fd);
}

// Loops because one write may take only part of the bytes. True means that the bytes were handed
// to the local system, not that the server has read them.
bool raw_client::send(std::string_view bytes) {
    if (!connected()) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        int written = 0;
        if (m_ssl) {
            written = SSL_write(static_cast<SSL*>(m_ssl), bytes.data() + done, static_cast<int>(bytes.size() - done));
        } else {
            written = static_cast<int>(::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        }
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The timeout bounds the whole call: each pass waits only for what is left until the deadline, so
// a server that sends a byte now and then cannot prolong it. Bytes received before a close or
// timeout are returned in either case.
std::string raw_client::receive(std::chrono::milliseconds timeout, bool* closed) {
    if (closed) *closed = false;
    std::string out;
    if (m_fd < 0) return out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a zero out of SO_RCVTIMEO, where it would mean waiting without limit.
        if (left.count() <= 0) return out;
        // 1,500,000 microseconds left, for example, become 1 second and 500,000 microseconds.
        timeval wait{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                     .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        int got = 0;
        // SSL_read can fail without setting errno, and a stale EAGAIN would then pass for a
        // timeout.
        errno = 0;
        if (m_ssl) {
            got = SSL_read(static_cast<SSL*>(m_ssl), buffer, sizeof buffer);
        } else {
            got = static_cast<int>(::recv(m_fd, buffer, sizeof buffer, 0));
        }
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // This is how an expired SO_RCVTIMEO shows up; the deadline decides whether to go on
        // waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (std::chrono::steady_clock::now() >= deadline) return out;
            errno = 0;
            continue;
        }
        // An orderly close, a reset and a TLS error all end here and count as closed.
        if (closed) *closed = true;
        return out;
    }
}

server_child::server_child(std::vector<std::string> args, const std::filesystem::path& error_file,
                           const std::optional<std::string>& input)
    : m_args(std::move(args)), m_error_file(error_file) {
    // argv is built before fork so the child only calls async-signal-safe functions.
    std::vector<char*> argv;
    // The pointers in argv lead into m_args and this literal, so m_args must not change before the
    // exec.
    argv.push_back(const_cast<char*>(QUORVIX_SERVER_EXECUTABLE));
    for (auto& a : m_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    int in[2];
    // fds carries the child's output and in its input; index 0 is the read end, 1 the write end.
    if (::pipe(fds) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe failed");
    const std::string error_path = error_file.string();
    m_pid = ::fork();
    // The child closes the original pipe ends after dup2; if it kept in[1], it would never see the
    // end of its own input. If execv fails, _exit(127) ends it without running the test program's
    // exit handlers, and wait() reports 127.
    if (m_pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(in[0], STDIN_FILENO);
        if (!error_path.empty()) {
            // Appending lets children started one after another share an error file, as a restart
            // test needs. If the open fails, the child keeps the test's standard error.
            const int err = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(in[0]);
        ::close(in[1]);
        // A write beyond a file size limit then fails with EFBIG instead of killing the process,
        // which is how the full-disk test makes the disk "full".
        std::signal(SIGXFSZ, SIG_IGN);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(in[0]);
    // The write end is closed next even without input, so a child that reads its input gets end of
    // file instead of waiting.
    if (input) (void)!::write(in[1], input->data(), input->size());
    ::close(in[1]);
    // With the parent's copy of the write end closed above, read_line() meets end of file once the
    // child is gone.
    m_out = ::fdopen(fds[0], "r");
}

// A reaped process is not signalled, as its pid may already belong to another one.
server_child::~server_child() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out) std::fclose(m_out);
}

// Blocks until a newline or end of file. An empty line and a closed output look the same to the
// caller.
std::string server_child::read_line() {
    std::string line;
    for (int c = std::fgetc(m_out); c != EOF && c != '\n'; c = std::fgetc(m_out)) line.push_back(static_cast<char>(c));
    return line;
}

// Uses up one line whether it matches or not, so call it before reading further output. The whole
// line must match; one ending in ":8443" gives 8443.
int server_child::port() {
    const auto line = read_line();
    std::smatch match;
    if (!std::regex_match(line, match, std::regex(R"(listening on https://127\.0\.0\.1:(\d+))"))) return 0;
    return std::stoi(match[1]);
}

// An exit with status 3 gives 3; death by SIGKILL (9) gives 137. This reaps the child, so call it
// once, and not after wait_for() has returned a status.
int server_child::wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls every 5 ms without blocking. On nullopt the child is not reaped, so wait() or the
// destructor can still deal with it; a limit of zero returns nullopt without looking.
std::optional<int> server_child::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// For SIGTERM (15) the result is 143 if the signal kills the process, or its own exit status if it
// handles the signal and exits.
int server_child::signal_and_wait(int sig) {
    ::kill(m_pid, sig);
    return wait();
}

// Returns the whole file, including what earlier children appended to it.
std::string server_child::errors() const {
    // The server may not have written anything yet.
    if (m_error_file.empty() || !std::filesystem::exists(m_error_file)) return "";
    return quorvix::test::read_file(m_error_file);
}

// Unlike running_server::client(), this leaves httplib's path encoding on, so paths are given
// unencoded.
std::unique_ptr<httplib::SSLClient> client_for(int port, const std::filesystem::path& ca) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca.c_str());
    client->enable_server_certificate_verification(true);
    // Logins hash with the real scrypt cost here, which takes a while on a busy machine.
    client->set_read_timeout(std::chrono::seconds(60));
    return client;
}

}  // namespace quorvix::server::testing

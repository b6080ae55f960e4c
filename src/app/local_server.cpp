#include "app/local_server.hpp"

#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <deque>

namespace quorvix::app {

namespace {

constexpr const char* server_name = "quorvix-server";
constexpr std::string_view listening_prefix = "listening on unix:";
constexpr const char* socket_name = "server.sock";
// The host the URLs name: the server's certificate is made for it, and with a socket it is never looked up.
constexpr const char* socket_url = "https://localhost";
constexpr int background_niceness = 10;

using clock = std::chrono::steady_clock;

// The app's standard error, written by a thread of its own, so that nothing that has a line to say (the threads that
// read the server's output above all) ever waits for it. While standard error takes nothing (a pipe nobody reads),
// lines past a bound are dropped and counted, and the count is written once it takes lines again. Never destroyed:
// its thread may be stuck in a write when the process exits.
class error_log {
  public:
    static error_log& instance() {
        static auto* log = new error_log();
        return *log;
    }

    void line(std::string text) {
        text += '\n';
        {
            std::lock_guard lock(m_mutex);
            if (m_bytes + text.size() > max_queued_bytes) {
                ++m_dropped;
                return;
            }
            m_bytes += text.size();
            m_queue.push_back(std::move(text));
            if (!m_started) {
                m_started = true;
                std::thread([this] { run(); }).detach();
            }
        }
        m_ready.notify_one();
    }

  private:
    static constexpr std::size_t max_queued_bytes = 64 * 1024;

    void run() {
        // A reader that went away must end a write with EPIPE, not end the app.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_dropped != 0; });
                if (m_dropped != 0) {
                    text = "quorvix: " + std::to_string(m_dropped) +
                           " lines of output were dropped while standard error took nothing\n";
                    m_dropped = 0;
                } else {
                    text = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_bytes -= text.size();
                }
            }
            write_all(text);
        }
    }

    static void write_all(std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_queue;
    std::size_t m_bytes = 0;
    std::size_t m_dropped = 0;
    bool m_started = false;
};

void report(const std::string& text) { error_log::instance().line("quorvix: " + text); }

// Runs `fn` on the thread of the default main context, at its next turn (after `delay`), never on the caller's.
void on_main_loop(std::function<void()> fn, std::chrono::milliseconds delay = {}) {
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = delay.count() > 0 ? g_timeout_source_new(static_cast<guint>(delay.count())) : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// glibc 2.36's <sys/pidfd.h> declares these without C linkage, so they are called through syscall().
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void signal_pidfd(int pidfd, int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string describe_status(int status) {
    if (WIFEXITED(status))
        return std::string(server_name) + " exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string(server_name) + " was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string(server_name) + " stopped";
}

std::string unable(const std::string& why) { return "The local services could not start: " + why; }

// The longest socket path the system takes, and the longest name mkdtemp makes under a parent.
constexpr std::size_t max_socket_path = sizeof(sockaddr_un{}.sun_path) - 1;
constexpr std::string_view socket_dir_pattern = "quorvix-XXXXXX";

bool fits(const std::filesystem::path& parent) {
    return parent.string().size() + 1 + socket_dir_pattern.size() + 1 + std::strlen(socket_name) <= max_socket_path;
}

// A new directory of mode 700 under `parent`.
std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent) {
    std::string pattern = (parent / socket_dir_pattern).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::unexpected("cannot make a directory in " + parent.string() + ": " + std::strerror(errno));
    return std::filesystem::path(pattern);
}

// Waits until the process behind `pidfd` has ended, at most `limit`; true when it has.
bool wait_for_end(int pidfd, std::chrono::milliseconds limit) {
    const auto deadline = clock::now() + limit;
    for (;;) {
        pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Starts `argv[0]` with standard output and error on `out_fd` and nothing on standard input. Returns the process id,
// or -1 with errno set when the process could not be made.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int null_fd) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;

    // Child: only async-signal-safe calls from here to exec. The parent-death signal follows the thread that forked,
    // which is why starts run on the main loop's thread.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // the app died before the signal was armed
    // A helper in the background: its first start (keys, certificates, database) must not take the CPU from the
    // window coming up beside it. Without contention a lower priority costs it nothing.
    ::setpriority(PRIO_PROCESS, 0, background_niceness);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(out_fd, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

struct local_server::child {
    int attempt = 0;
    pid_t pid = 0;
    int pidfd = -1;
    clock::time_point started;
    GSource* watch = nullptr;  // the child watch, until it has fired
    std::thread reader;
    std::string last_line;
    int status = 0;
    bool listened = false;
    bool exited = false;        // the child watch saw it end, and GLib reaped it
    bool output_ended = false;  // the reader saw the end of its output
};

std::expected<std::filesystem::path, std::string> find_server_executable(const std::filesystem::path& app_executable,
                                                                         const std::filesystem::path& relative_path) {
    const auto dir = app_executable.parent_path();
    auto packaged = (dir / relative_path).lexically_normal();
    if (is_executable_file(packaged)) return packaged;
    auto beside = dir / server_name;
    if (is_executable_file(beside)) return beside;
    return std::unexpected(std::string(server_name) + " was not found at " + packaged.string() + " nor at " +
                           beside.string());
}

std::expected<std::filesystem::path, std::string> default_server_data_dir(const env_reader& env) {
    if (auto dir = base::user_data_dir(server_name, env)) return *dir;
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is an absolute path, so ") + server_name +
                           " has no data directory");
}

std::filesystem::path socket_parent_dir(const env_reader& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        auto value = env(name);
        if (value && !value->empty() && value->front() == '/' && fits(*value)) return *value;
    }
    return "/tmp";
}

bool is_listening_line(const std::string& line, const std::filesystem::path& socket) {
    return line.starts_with(listening_prefix) && line.substr(listening_prefix.size()) == socket.string();
}

std::shared_ptr<local_server> local_server::make(std::expected<options, std::string> opts) {
    return std::shared_ptr<local_server>(new local_server(std::move(opts)));
}

local_server::local_server(std::expected<options, std::string> opts) : m_opts(std::move(opts)) {}

local_server::~local_server() { stop(); }

void local_server::launch() {
    if (!m_opts) {
        {
            std::lock_guard lock(m_mutex);
            m_failure = unable(m_opts.error());
        }
        report(unable(m_opts.error()));
        return;
    }
    std::lock_guard lock(m_mutex);
    request_start();
}

// With m_mutex held.
void local_server::request_start() {
    m_start_wanted = true;
    if (m_start_posted || m_stopping) return;
    m_start_posted = true;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_not_before - clock::now());
    std::weak_ptr<local_server> self = weak_from_this();
    on_main_loop(
        [self] {
            if (auto server = self.lock()) server->start();
        },
        std::max(wait, std::chrono::milliseconds(0)));
}

void local_server::start() {
    std::lock_guard lock(m_mutex);
    m_start_posted = false;
    // A server still ending starts the next one once it has ended (finish).
    if (!m_start_wanted || m_stopping || m_child) return;
    if (clock::now() < m_not_before) {
        request_start();
        return;
    }
    m_start_wanted = false;
    spawn_child();
    m_changed.notify_all();
}

// With m_mutex held, on the main loop's thread.
void local_server::spawn_child() {
    const options& opts = *m_opts;
    const int attempt = ++m_attempts;
    auto failed = [&](const std::string& why) {
        m_failed_attempt = attempt;
        m_failure = unable(why);
        note_end(true);
        report(*m_failure);
    };
    if (m_socket_dir.empty()) {
        auto dir = make_private_dir(opts.socket_parent);
        // A runtime directory that cannot take it (full, or gone) is no reason to run without a server.
        if (!dir && opts.socket_parent != "/tmp") dir = make_private_dir("/tmp");
        if (!dir) return failed(dir.error());
        m_socket_dir = *dir;
    }
    const auto socket = m_socket_dir / socket_name;
    // Left behind by a server that was killed; the directory is this app's alone.
    ::unlink(socket.c_str());

    // Close-on-exec, so the web view's helper processes never hold the pipe and hide the server's end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failed(std::string("cannot make a pipe: ") + std::strerror(errno));
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::vector<std::string> args{opts.executable.string(), "--unix-socket", socket.string(), "--data-dir",
                                        opts.data_dir.string()};
    const pid_t pid = null_fd < 0 ? -1 : spawn(args, fds[1], null_fd);
    const int spawn_errno = errno;
    if (null_fd >= 0) ::close(null_fd);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return failed("cannot start " + opts.executable.string() + ": " + std::strerror(spawn_errno));
    }
    auto c = std::make_unique<child>();
    c->attempt = attempt;
    c->pid = pid;
    c->started = clock::now();
    // Not reaped yet, so the id is still this child's: signals go through the descriptor and never reach a process
    // that took the id over later.
    c->pidfd = open_pidfd(pid);
    if (c->pidfd < 0) {
        const int open_errno = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        return failed(std::string("cannot watch the server process: ") + std::strerror(open_errno));
    }
    struct watch_data {
        std::weak_ptr<local_server> server;
        int attempt;
    };
    c->watch = g_child_watch_source_new(pid);
    g_source_set_callback(c->watch, reinterpret_cast<GSourceFunc>(+[](GPid, gint status, gpointer data) {
                              auto* w = static_cast<watch_data*>(data);
                              if (auto server = w->server.lock()) server->on_exit(w->attempt, status);
                          }),
                          new watch_data{weak_from_this(), attempt},
                          [](gpointer data) { delete static_cast<watch_data*>(data); });
    g_source_attach(c->watch, nullptr);
    c->reader = std::thread([this, fd = fds[0], attempt] { read_output(fd, attempt); });
    m_child = std::move(c);
}

void local_server::read_output(int fd, int attempt) {
    std::filesystem::path socket;
    {
        std::lock_guard lock(m_mutex);
        socket = m_socket_dir / socket_name;
    }
    std::string pending;
    std::string last_line;
    bool listened = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (listened) {
                // Whatever the server says once it is up is its own diagnostics: pass them on, never waiting.
                error_log::instance().line(std::move(line));
            } else if (is_listening_line(line, socket)) {
                listened = true;
                std::lock_guard lock(m_mutex);
                if (m_child && m_child->attempt == attempt) {
                    m_child->listened = true;
                    if (!m_child->exited) {
                        m_ready = services::endpoints{.knowledge_url = socket_url,
                                                      .questions_url = socket_url,
                                                      .ca_file = (m_opts->data_dir / "ca.pem").string(),
                                                      .unix_socket = socket.string()};
                    }
                }
                m_changed.notify_all();
            } else if (!line.empty()) {
                last_line = std::move(line);
            }
        }
    }
    ::close(fd);
    std::unique_lock lock(m_mutex);
    if (!m_child || m_child->attempt != attempt) return;
    m_child->output_ended = true;
    m_child->last_line = std::move(last_line);
    if (m_child->exited) finish(lock);
}

void local_server::on_exit(int attempt, int status) {
    std::unique_lock lock(m_mutex);
    if (!m_child || m_child->attempt != attempt) return;
    m_child->exited = true;
    m_child->status = status;
    // The source ends with this call; a stop may have taken it over already.
    if (m_child->watch != nullptr) g_source_unref(m_child->watch);
    m_child->watch = nullptr;
    m_ready.reset();
    if (m_child->output_ended) finish(lock);
}

// The server has ended and said its last: with m_mutex held, record why and start the next one if one is wanted.
void local_server::finish(std::unique_lock<std::mutex>& lock) {
    // A stop takes over what is left.
    if (m_stopping) return;
    auto& c = *m_child;
    std::string why = !c.listened && !c.last_line.empty() ? c.last_line : describe_status(c.status);
    m_failure = c.listened ? "The local services stopped: " + why : unable(why);
    m_failed_attempt = c.attempt;
    note_end(clock::now() - c.started < m_opts->quick_end);
    report(*m_failure + (c.listened ? "; a new one starts with the next request" : ""));
    ::close(c.pidfd);
    m_done_readers.push_back(std::move(c.reader));
    m_child.reset();
    m_changed.notify_all();
    if (m_start_wanted) request_start();
    static_cast<void>(lock);
}

// With m_mutex held: a server ended (or could not be started), `quick`ly after its start or not.
void local_server::note_end(bool quick) {
    if (!quick) {
        m_quick_ends = 0;
        m_not_before = clock::now();
        return;
    }
    ++m_quick_ends;
    const auto doubled = m_opts->first_delay * (1LL << std::min(m_quick_ends - 1, 20));
    m_not_before = clock::now() + std::min<std::chrono::milliseconds>(m_opts->max_delay, doubled);
}

std::string local_server::failure_text() const {
    if (m_quick_ends >= m_opts->give_up_after && m_failure) {
        std::string why = *m_failure;
        for (std::string_view lead : {"The local services could not start: ", "The local services stopped: "}) {
            if (why.starts_with(lead)) why.erase(0, lead.size());
        }
        return std::string(keeps_stopping_prefix) + why;
    }
    return m_failure.value_or("The local services are not running");
}

std::expected<services::endpoints, std::string> local_server::endpoints() {
    std::unique_lock lock(m_mutex);
    if (!m_opts) return std::unexpected(unable(m_opts.error()));
    const auto wait = m_opts->wait;
    const auto deadline = clock::now() + wait;
    // The start whose outcome this request waits for.
    std::optional<int> awaited;
    for (;;) {
        if (m_stopping) return std::unexpected(std::string("The local services have stopped"));
        if (m_ready) return *m_ready;
        const bool running = m_child && !m_child->exited;
        if (running) {
            if (!awaited) awaited = m_child->attempt;
        } else {
            if (awaited && m_failed_attempt >= *awaited && m_failure) return std::unexpected(failure_text());
            if (m_quick_ends >= m_opts->give_up_after && m_failure) {
                // Still tried again in the background, after the growing delay.
                request_start();
                return std::unexpected(failure_text());
            }
            if (!awaited || m_failed_attempt >= *awaited) {
                awaited = m_attempts + 1;
                request_start();
            }
        }
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && clock::now() >= deadline) break;
    }
    if (m_ready) return *m_ready;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    std::string why =
        "The local services did not start within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    if (!m_timeout_reported) {
        m_timeout_reported = true;
        report(why);
    }
    return std::unexpected(why);
}

void local_server::stop() {
    int pidfd = -1;
    GSource* watch = nullptr;
    bool exited = true;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_ready.reset();
        if (m_child) {
            pidfd = m_child->pidfd;
            exited = m_child->exited;
            watch = m_child->watch;
            m_child->watch = nullptr;
        }
    }
    m_changed.notify_all();
    if (pidfd >= 0) {
        if (!exited) {
            signal_pidfd(pidfd, SIGTERM);
            // Past the grace period the server is not ending on its own; it must not outlive the app.
            if (!wait_for_end(pidfd, m_opts->stop_grace)) signal_pidfd(pidfd, SIGKILL);
            static_cast<void>(wait_for_end(pidfd, std::chrono::seconds(10)));
        }
        // Reaped here unless GLib's child watch got to it first; the main loop may be gone by now.
        if (watch != nullptr) {
            g_source_destroy(watch);
            g_source_unref(watch);
        }
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    }
    std::vector<std::thread> readers;
    std::filesystem::path dir;
    {
        std::lock_guard lock(m_mutex);
        if (m_child) {
            // The reader sees the end of the output now that the server is gone.
            readers.push_back(std::move(m_child->reader));
            ::close(m_child->pidfd);
            m_child.reset();
        }
        for (auto& r : m_done_readers) readers.push_back(std::move(r));
        m_done_readers.clear();
        dir = m_socket_dir;
    }
    for (auto& r : readers)
        if (r.joinable() && r.get_id() != std::this_thread::get_id()) r.join();
    if (!dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

pid_t local_server::pid() const {
    std::lock_guard lock(m_mutex);
    return m_child && !m_child->exited ? m_child->pid : 0;
}

int local_server::starts() const {
    std::lock_guard lock(m_mutex);
    return m_attempts;
}

}  // namespace quorvix::app

#include "app/local_server.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <vector>

namespace quorvix::app {

namespace {

constexpr const char* server_name = "quorvix-server";
constexpr std::string_view listening_prefix = "listening on https://127.0.0.1:";
constexpr int background_niceness = 10;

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
    // which is why the caller must be the main thread.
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
    // The XDG base directory rules ignore a relative XDG_DATA_HOME, and so does the server.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg) / server_name;
    if (auto home = env("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share" / server_name;
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set, so ") + server_name +
                           " has no data directory");
}

std::optional<std::string> listening_url(const std::string& line) {
    if (!line.starts_with(listening_prefix)) return std::nullopt;
    std::string_view port = std::string_view(line).substr(listening_prefix.size());
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (std::stoi(std::string(port)) == 0) return std::nullopt;
    return line.substr(std::string_view("listening on ").size());
}

std::shared_ptr<local_server> local_server::make(std::expected<options, std::string> opts) {
    return std::shared_ptr<local_server>(new local_server(std::move(opts)));
}

void local_server::launch() {
    if (!m_opts) {
        fail(unable(m_opts.error()));
        return;
    }
    const options& opts = *m_opts;
    // Close-on-exec, so the web view's helper processes never hold the pipe and hide the server's end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(unable(std::string("cannot make a pipe: ") + std::strerror(errno)));
        return;
    }
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> args{opts.executable.string(), "--port", "0", "--data-dir", opts.data_dir.string()};
    const pid_t pid = null_fd < 0 ? -1 : spawn(args, fds[1], null_fd);
    const int spawn_errno = errno;
    if (null_fd >= 0) ::close(null_fd);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        fail(unable("cannot start " + opts.executable.string() + ": " + std::strerror(spawn_errno)));
        return;
    }
    {
        std::lock_guard lock(m_reap_mutex);
        m_pid = pid;
    }
    m_reader = std::thread([this, fd = fds[0]] { read_output(fd); });
}

local_server::~local_server() { stop(); }

void local_server::fail(const std::string& why) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure) return;
        m_failure = why;
    }
    std::cerr << "quorvix: " << why << '\n' << std::flush;
    m_changed.notify_all();
}

void local_server::read_output(int fd) {
    std::string pending;
    std::string last_line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            bool ready;
            {
                std::lock_guard lock(m_mutex);
                ready = m_ready.has_value();
            }
            if (ready) {
                // Whatever the server says once it is up is its own diagnostics: pass them on.
                std::cerr << line << '\n' << std::flush;
                continue;
            }
            if (auto url = listening_url(line)) {
                {
                    std::lock_guard lock(m_mutex);
                    m_ready = services::endpoints{.knowledge_url = *url,
                                                  .questions_url = *url,
                                                  .ca_file = (m_opts->data_dir / "ca.pem").string()};
                }
                m_changed.notify_all();
            } else if (!line.empty()) {
                last_line = line;
            }
        }
    }
    ::close(fd);

    {
        std::lock_guard lock(m_mutex);
        if (m_ready || m_stopping) return;
    }
    // The server closed its output before it listened: it is ending. Its last words say why, else its status does.
    std::string why = last_line;
    int status = 0;
    if (reap(true, &status) && why.empty()) why = describe_status(status);
    if (why.empty()) why = std::string(server_name) + " ended before it listened";
    fail(unable(why));
}

bool local_server::reap(bool block, int* status) {
    std::lock_guard lock(m_reap_mutex);
    if (m_pid <= 0 || m_reaped) return false;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_reaped = true;
        if (status != nullptr) *status = st;
        return r == m_pid;
    }
    return false;
}

std::expected<services::endpoints, std::string> local_server::endpoints() {
    std::unique_lock lock(m_mutex);
    const auto wait = m_opts ? m_opts->wait : std::chrono::milliseconds(0);
    m_changed.wait_for(lock, wait, [this] { return m_ready || m_failure; });
    if (m_ready) return *m_ready;
    if (m_failure) return std::unexpected(*m_failure);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    std::string why =
        "The local services did not start within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    if (!m_timeout_reported) {
        m_timeout_reported = true;
        std::cerr << "quorvix: " << why << '\n' << std::flush;
    }
    return std::unexpected(why);
}

void local_server::stop() {
    end_process();
    // The reader sees the end of the output once the server is gone.
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
}

void local_server::end_process() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    {
        std::lock_guard lock(m_reap_mutex);
        if (m_pid <= 0 || m_reaped) return;
        ::kill(m_pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + m_opts->stop_grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (reap(false, nullptr)) break;
        {
            std::lock_guard lock(m_reap_mutex);
            if (m_reaped) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(m_reap_mutex);
        if (m_reaped) return;
        // Past the grace period the server is not ending on its own; it must not outlive the app.
        ::kill(m_pid, SIGKILL);
    }
    reap(true, nullptr);
}

pid_t local_server::pid() const {
    std::lock_guard lock(m_reap_mutex);
    return m_pid;
}

}  // namespace quorvix::app

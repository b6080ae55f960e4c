#pragma once
// The companion quorvix-server that the app starts when no service URL is set: found next to the app's own
// executable, started on a free loopback port, and ended with the app. Service requests wait for it to listen.

#include "services/endpoints.hpp"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvix::app {

// Looks up an environment variable; nullopt when unset.
using env_reader = std::function<std::optional<std::string>(const char*)>;

// The server executable for an app at `app_executable`: `relative_path` from the app's folder (an installed or
// extracted package), else "quorvix-server" beside the app (the build tree). Fails naming the paths tried.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_server_executable(
    const std::filesystem::path& app_executable, const std::filesystem::path& relative_path);

// The server's own default data directory: $XDG_DATA_HOME/quorvix-server when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/quorvix-server. Fails when neither is usable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_server_data_dir(const env_reader& env);

// The URL of a "listening on https://127.0.0.1:PORT" line, or nullopt for any other line.
[[nodiscard]] std::optional<std::string> listening_url(const std::string& line);

class local_server {
  public:
    struct options {
        std::filesystem::path executable;
        std::filesystem::path data_dir;
        // How long a service request waits for the server to listen before it fails.
        std::chrono::milliseconds wait = std::chrono::seconds(20);
        // How long a stop waits for the server to end after SIGTERM before it is killed.
        std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
    };

    // A server to be launched with `opts`, or one that reports `opts.error()` when launched (no executable, no data
    // directory). Nothing starts yet. Any thread.
    [[nodiscard]] static std::shared_ptr<local_server> make(std::expected<options, std::string> opts);

    // Starts the server and returns at once; it comes up in the background. A server that cannot start is reported
    // once on standard error and by every later endpoints() call. Main thread only: the server is tied to the life of
    // the calling thread (parent-death signal), so it must be the thread that lives as long as the app. Once.
    void launch();

    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;
    ~local_server();

    // The service settings once the server listens: its URL for both services and its CA. Waits at most
    // options::wait; fails with a readable message when the server could not start or is not up in time. Any thread.
    [[nodiscard]] std::expected<services::endpoints, std::string> endpoints();

    // Ends the server: SIGTERM, then SIGKILL past the grace period; waits for it. Idempotent. Any thread.
    void stop();

    // The server's process id, 0 when none was started.
    [[nodiscard]] pid_t pid() const;

  private:
    explicit local_server(std::expected<options, std::string> opts) : m_opts(std::move(opts)) {}
    void end_process();
    void read_output(int fd);
    void fail(const std::string& why);
    // Collects the server's exit; true when this call did. `block` waits for it.
    bool reap(bool block, int* status);

    std::expected<options, std::string> m_opts;
    mutable std::mutex m_mutex;       // guards the state below up to m_failure
    mutable std::mutex m_reap_mutex;  // guards m_pid and m_reaped, so a reused pid is never signalled
    std::condition_variable m_changed;
    pid_t m_pid = 0;
    bool m_reaped = false;
    bool m_timeout_reported = false;
    bool m_stopping = false;  // the end of the output is then no failure
    std::optional<services::endpoints> m_ready;
    std::optional<std::string> m_failure;
    std::thread m_reader;
};

}  // namespace quorvix::app

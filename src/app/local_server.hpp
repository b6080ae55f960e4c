#pragma once
// The companion quorvix-server that the app starts when no service URL is set: found next to the app's own
// executable, listening on a Unix domain socket in a directory only this user can enter, and ended with the app.
// While the app runs it is supervised: when it ends, the GLib main loop hears of it at once (a child watch, which also
// reaps it), and the next service request starts a new one. Service requests wait for it to listen.

#include "base/data_dir.hpp"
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
#include <string_view>
#include <thread>
#include <vector>

namespace quorvix::app {

using base::env_reader;

// The server executable for an app at `app_executable`: `relative_path` from the app's folder (an installed or
// extracted package), else "quorvix-server" beside the app (the build tree). Fails naming the paths tried.
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_server_executable(
    const std::filesystem::path& app_executable, const std::filesystem::path& relative_path);

// The server's own default data directory (base::user_data_dir of "quorvix-server"). Fails when neither
// XDG_DATA_HOME nor HOME is usable.
[[nodiscard]] std::expected<std::filesystem::path, std::string> default_server_data_dir(const env_reader& env);

// Where the server's private socket directory is made: $XDG_RUNTIME_DIR when it is absolute, else $TMPDIR when it is
// absolute, else /tmp. A folder whose socket path would be too long for a Unix socket gives way to /tmp.
[[nodiscard]] std::filesystem::path socket_parent_dir(const env_reader& env);

// True for the server's "listening on unix:PATH" line about `socket`, false for any other line.
[[nodiscard]] bool is_listening_line(const std::string& line, const std::filesystem::path& socket);

// The fixed start of the error that requests get at once after the server ended soon after its start several times
// in a row; the interface shows it in plain words.
inline constexpr std::string_view keeps_stopping_prefix = "The local services keep stopping: ";

class local_server : public std::enable_shared_from_this<local_server> {
  public:
    struct options {
        std::filesystem::path executable;
        std::filesystem::path data_dir;
        // The socket goes into a new directory of mode 700 made under this one at the first start.
        std::filesystem::path socket_parent = "/tmp";
        // How long a service request waits for the server to listen before it fails.
        std::chrono::milliseconds wait = std::chrono::seconds(20);
        // How long a stop waits for the server to end after SIGTERM before it is killed.
        std::chrono::milliseconds stop_grace = std::chrono::seconds(3);
        // A server that ends sooner than `quick_end` after its start ended quickly. The next start then waits
        // `first_delay`, doubled for each quick end in a row up to `max_delay`; after `give_up_after` quick ends in a
        // row, requests fail at once (keeps_stopping_prefix) instead of waiting, until a server runs longer.
        std::chrono::milliseconds quick_end = std::chrono::seconds(5);
        std::chrono::milliseconds first_delay = std::chrono::milliseconds(500);
        std::chrono::milliseconds max_delay = std::chrono::seconds(30);
        int give_up_after = 3;
    };

    // A server to be launched with `opts`, or one that reports `opts.error()` when launched (no executable, no data
    // directory). Nothing starts yet. Any thread.
    [[nodiscard]] static std::shared_ptr<local_server> make(std::expected<options, std::string> opts);

    // Starts the first server; it comes up in the background. Every start runs on the thread of the GLib main loop
    // (the default main context), which must live as long as the app: the server gets SIGTERM when that thread ends
    // (parent-death signal). A server that cannot start is reported on standard error and by endpoints(). Any thread.
    void launch();

    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;
    ~local_server();

    // The service settings once a server listens: the socket, the URL for both services and the CA. With no server
    // running, asks for a new one. Waits at most options::wait; fails with a readable message when the server could
    // not start or is not up in time, at once when it keeps stopping. Any thread but the main loop's.
    [[nodiscard]] std::expected<services::endpoints, std::string> endpoints();

    // Ends the server: SIGTERM, then SIGKILL past the grace period; waits for it and starts no other. Idempotent.
    // Any thread.
    void stop();

    // The running server's process id, 0 when none runs.
    [[nodiscard]] pid_t pid() const;
    // How many servers were started so far.
    [[nodiscard]] int starts() const;

  private:
    struct child;

    explicit local_server(std::expected<options, std::string> opts);
    void request_start();
    void start();
    void spawn_child();
    void read_output(int fd, int attempt);
    void on_exit(int attempt, int status);
    void finish(std::unique_lock<std::mutex>& lock);
    void note_end(bool quick);
    [[nodiscard]] std::string failure_text() const;

    std::expected<options, std::string> m_opts;
    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::unique_ptr<child> m_child;  // the server running, starting or just ended; null when none
    std::vector<std::thread> m_done_readers;
    std::optional<services::endpoints> m_ready;
    std::filesystem::path m_socket_dir;
    int m_attempts = 0;        // starts asked of the system, failed ones included
    int m_failed_attempt = 0;  // the attempt that m_failure is about
    std::optional<std::string> m_failure;
    int m_quick_ends = 0;  // quick ends in a row
    std::chrono::steady_clock::time_point m_not_before{};
    bool m_start_wanted = false;
    bool m_start_posted = false;
    bool m_timeout_reported = false;
    bool m_stopping = false;
};

}  // namespace quorvix::app

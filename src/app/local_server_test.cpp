/*
 * Runs local_server against shell scripts that fail, hang or ignore signals and, where
 * QUORVIX_SERVER_EXECUTABLE is defined, against the real server. The helpers that match a line,
 * find the executable and choose directories are tested on plain values. A test that launches a
 * server first makes a temp_dir and then a main_loop, because starts and child exits are handled
 * on the default GLib context while the test's own thread blocks in endpoints() or stop(). Results
 * are read from error texts, pid(), starts() and the state of the child process.
 */
#include "app/local_server.hpp"

#include "services/http.hpp"
#include "support/expected.hpp"
#include "support/files.hpp"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quorvix::app {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory of the test's own, removed with its contents on destruction. It is declared before
// the loop and the servers, so it is destroyed after them and outlasts the scripts and sockets
// inside it.
struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "quorvix-local-server-XXXXXX").string();
        // mkdtemp writes the generated name over the six X's, so it needs a writable buffer. The
        // directory gets mode 700, which RealServer::SetUp widens.
        path = ::mkdtemp(pattern.data());
    }
    ~temp_dir() { fs::remove_all(path); }
};

// The GLib main loop of an app, on a thread of its own: the server's starts and its child watch run there.
class main_loop {
  public:
    // m_loop is declared before m_thread and so is set before the thread reads it. The null
    // context stands for the default main context, the one local_server uses.
    main_loop() : m_loop(g_main_loop_new(nullptr, FALSE)), m_thread([this] { g_main_loop_run(m_loop); }) {}
    ~main_loop() {
        while (!g_main_loop_is_running(m_loop)) std::this_thread::sleep_for(1ms);
        // A quit that comes before g_main_loop_run has marked the loop as running would be lost,
        // and the join would never end; hence the wait above. The loop is released only after the
        // join, as the thread uses it until then.
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
    }
    main_loop(const main_loop&) = delete;
    main_loop& operator=(const main_loop&) = delete;

  private:
    GMainLoop* m_loop;
    std::thread m_thread;
};

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    auto p = dir / name;
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file that is still open for writing (ETXTBSY).
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Signal 0 only tests whether the process exists and may be signalled. A zombie still counts as
// alive, so a false result after stop() also shows that the child was reaped. Without the check
// for a positive id, the 0 that pid() gives for no server would address the test's own process
// group and look alive.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Waits for `done`, at most 20 seconds; true when it came.
template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    // The condition is tried before the clock is read, so it is tested at least once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The ids of this process's children that have ended and wait to be reaped.
std::vector<pid_t> zombie_children() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Entries that are not processes, and processes that have just gone, give no line and are
        // passed over.
        if (!std::getline(stat, text)) continue;
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // reading starts two characters after the last one. From "42 (a) b) Z 7 ..." this leaves
        // "Z 7 ...": state Z, parent 7.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // /proc/self has a stat file too, but it describes this running process, never a zombie,
        // so the names converted here are numbers.
        if (state == 'Z' && parent == ::getpid()) found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

// Connects to the Unix socket at `path` as the user and group `id`; 0, or the errno of the refusal.
int connect_as(uid_t uid, gid_t gid, const std::string& path) {
    // Giving up root cannot be undone, so it happens in a child whose exit status carries the
    // result back.
    const pid_t pid = ::fork();
    // Groups and group id change first, since a process that has left user id 0 may no longer
    // change them.
    if (pid == 0) {
        // The raw calls change this thread only, which in the forked child is the whole process.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, gid) != 0 ||
            ::syscall(SYS_setuid, uid) != 0)
            ::_exit(254);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The braces zeroed the address, and one byte is left uncopied, so the path stays
        // null-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::_exit(r == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 254 means the child could not change its ids, 255 that it did not exit normally. EACCES is
    // 13 on Linux and fits in the eight bits of an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The whole line has to match: one trailing space or a program name in front makes it a different
// line.
TEST(LocalServer, ReadsOnlyTheListeningLineForItsSocket) {
    const fs::path socket = "/run/user/1000/quorvix-ab12cd/server.sock";
    struct row {
        const char* line;
        bool listening;
    };
    for (const row& r : std::initializer_list<row>{
             {"listening on unix:/run/user/1000/quorvix-ab12cd/server.sock", true},
             {"listening on unix:/run/user/1000/quorvix-ab12cd/server.sock ", false},
             {"listening on unix:/tmp/other.sock", false},
             {"listening on https://127.0.0.1:40123", false},
             {"quorvix-server: listening on unix:/run/user/1000/quorvix-ab12cd/server.sock", false},
         }) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(is_listening_line(r.line, socket), r.listening);
    }
}

// The lookup is repeated as the files change: no server, one beside the app, one in both places,
// then a packaged one without execute permission.
TEST(LocalServer, FindsTheServerInThePackageLayoutThenBesideTheApp) {
    temp_dir t;
    fs::create_directories(t.path / "usr/bin");
    fs::create_directories(t.path / "usr/libexec/quorvix");
    const auto app = t.path / "usr/bin/quorvix";
    const fs::path relative = "../libexec/quorvix/quorvix-server";

    auto none = find_server_executable(app, relative);
    ASSERT_THAT(none, HasError(HasSubstr("quorvix-server was not found")));

    auto beside = script(t.path / "usr/bin", "quorvix-server", "exit 0");
    EXPECT_EQ(find_server_executable(app, relative).value(), beside);
    auto packaged = script(t.path / "usr/libexec/quorvix", "quorvix-server", "exit 0");
    // Paths compare element by element, so the ".." of the relative path must already be resolved
    // in the result: usr/bin/../libexec has to come back as usr/libexec.
    EXPECT_EQ(find_server_executable(app, relative).value(), packaged);
    // A file that cannot be run is not a server.
    fs::permissions(packaged, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(find_server_executable(app, relative).value(), beside);
}

auto env_of(std::map<std::string, std::string> values) {
    // The map is copied into the reader, which can therefore outlive the argument. An absent name
    // gives nullopt, while a variable set to nothing gives an empty string; the socket directory
    // test covers both.
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(LocalServer, UsesTheServersDefaultDataDirectory) {
    EXPECT_EQ(default_server_data_dir(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/s"}})).value(),
              fs::path("/x/data/quorvix-server"));
    // A relative XDG_DATA_HOME counts as unset, so HOME decides.
    EXPECT_EQ(default_server_data_dir(env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/s"}})).value(),
              fs::path("/home/s/.local/share/quorvix-server"));
    EXPECT_THAT(default_server_data_dir(env_of({{"XDG_DATA_HOME", "relative"}})), HasError());
}

TEST(LocalServer, PutsItsSocketInTheRuntimeDirectoryElseInTemporaryFiles) {
    // These 101 characters leave six of the 107 that fit in a Linux socket address before its
    // terminator, too few even for "/server.sock".
    const std::string long_dir = "/" + std::string(100, 'r');
    struct row {
        std::map<std::string, std::string> env;
        fs::path parent;
    };
    for (const auto& r : std::initializer_list<row>{
             {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000"},
             {{{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", "/var/tmp"}}, "/var/tmp"},
             {{{"XDG_RUNTIME_DIR", ""}}, "/tmp"},
             {{{"XDG_RUNTIME_DIR", long_dir}}, "/tmp"},
             {{}, "/tmp"},
         }) {
        SCOPED_TRACE(r.parent);
        EXPECT_EQ(socket_parent_dir(env_of(r.env)), r.parent);
    }
}

TEST(LocalServer, AServerThatEndsBeforeListeningIsReportedWithItsLastWords) {
    temp_dir t;
    main_loop loop;
    // Of the two lines written, only the last one, from standard error, appears in the request's
    // error.
    auto exe = script(t.path, "server", "echo starting; echo 'quorvix-server: cannot open the database' >&2; exit 1");
    auto server =
        local_server::make(local_server::options{.executable = exe, .data_dir = t.path, .socket_parent = t.path});
    server->launch();
    auto endpoints = server->endpoints();
    ASSERT_THAT(endpoints, HasError());
    EXPECT_EQ(endpoints.error(), "The local services could not start: quorvix-server: cannot open the database");

    // A server that printed nothing is described by its exit status instead.
    auto silent = local_server::make(local_server::options{
        .executable = script(t.path, "silent", "exit 3"), .data_dir = t.path, .socket_parent = t.path});
    silent->launch();
    EXPECT_EQ(silent->endpoints().error(), "The local services could not start: quorvix-server exited with status 3");

    // Made from an error, this server has nothing to run; launch() returns normally and the reason
    // comes out of endpoints().
    auto missing = local_server::make(std::unexpected(std::string("quorvix-server was not found at /nowhere")));
    missing->launch();
    EXPECT_EQ(missing->endpoints().error(),
              "The local services could not start: quorvix-server was not found at /nowhere");
}

TEST(LocalServer, RequestsWaitABoundedTimeAndAStubbornServerIsKilled) {
    temp_dir t;
    main_loop loop;
    // Never listens and ignores SIGTERM.
    auto exe = script(t.path, "stuck", "trap '' TERM; while :; do sleep 0.05; done");
    // The short wait limits the request, the short grace the stop. As the script ignores SIGTERM,
    // stop() has to go on to SIGKILL.
    auto server = local_server::make(local_server::options{
        .executable = exe, .data_dir = t.path, .socket_parent = t.path, .wait = 300ms, .stop_grace = 300ms});
    server->launch();
    const auto start = std::chrono::steady_clock::now();
    auto endpoints = server->endpoints();
    ASSERT_THAT(endpoints, HasError());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The 300 ms wait is rounded up to a whole second in the message.
    EXPECT_EQ(endpoints.error(), "The local services did not start within 1 second");
    // The request gave up, but the process it waited for still runs until stop().
    const pid_t pid = server->pid();
    ASSERT_TRUE(alive(pid));
    server->stop();
    EXPECT_FALSE(alive(pid));
}

TEST(LocalServer, AServerThatKeepsEndingIsStartedAfterGrowingDelaysThenReportedAtOnce) {
    temp_dir t;
    main_loop loop;
    const auto log = t.path / "starts.log";
    // Each start appends its time in nanoseconds, so the gaps between starts can be measured
    // afterwards.
    auto exe =
        script(t.path, "dies",
               "date +%s%N >> '" + log.string() + "'; echo 'quorvix-server: cannot open the database' >&2; exit 1");
    // Each run is far shorter than the default quick_end of five seconds, so each end counts as
    // quick. The delays are 1 s before the second start, 2 s before the third and 4 s before a
    // fourth.
    auto server = local_server::make(local_server::options{
        .executable = exe, .data_dir = t.path, .socket_parent = t.path, .first_delay = 1s, .give_up_after = 3});
    server->launch();
    std::vector<std::string> errors;
    for (int i = 0; i < 50; ++i) {
        auto r = server->endpoints();
        ASSERT_THAT(r, HasError());
        errors.push_back(r.error());
    }
    const std::string why = "quorvix-server: cannot open the database";
    // The third quick end in a row is reported as such, and so is every request after it, at once.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(errors[i], "The local services could not start: " + why) << i;
    for (std::size_t i = 2; i < errors.size(); ++i) EXPECT_EQ(errors[i], std::string(keeps_stopping_prefix) + why) << i;
    // Three starts for fifty requests: the fourth waits four seconds, and the requests did not wait for it.
    EXPECT_EQ(server->starts(), 3);

    std::istringstream in(test::read_file(log));
    std::vector<long long> at;
    for (std::string line; std::getline(in, line);) at.push_back(std::stoll(line));
    ASSERT_EQ(at.size(), 3u);
    // Only the shortest allowed gaps are checked, since a busy machine may start a process later
    // than planned.
    EXPECT_GE(at[1] - at[0], 1'000'000'000LL);
    EXPECT_GE(at[2] - at[1], 2'000'000'000LL);
    // This looks at all children of the test process, so none of the three servers may be left
    // unreaped.
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }));
}

#ifdef QUORVIX_SERVER_EXECUTABLE
// The request carries no credentials, so a 401 is the expected answer and shows that the server
// received and handled it.
services::request modules_request(const services::endpoints& e) {
    return services::request{.url = e.knowledge_url + "/modules", .ca_file = e.ca_file, .unix_socket = e.unix_socket};
}

// Members are destroyed in reverse order: the server while its loop still runs, then the loop,
// then the directory.
class RealServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Like /tmp, a folder anyone may pass through: only the server's own directory keeps others out.
        fs::permissions(m_dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        m_server = local_server::make(local_server::options{
            .executable = QUORVIX_SERVER_EXECUTABLE, .data_dir = m_dir.path / "server", .socket_parent = m_dir.path});
        m_server->launch();
    }

    temp_dir m_dir;
    main_loop m_loop;
    std::shared_ptr<local_server> m_server;
};

TEST_F(RealServer, ListensOnASocketThatOnlyItsOwnUserCanReach) {
    auto endpoints = m_server->endpoints();
    ASSERT_THAT(endpoints, HasValue());
    EXPECT_EQ(endpoints->knowledge_url, "https://localhost");
    EXPECT_EQ(endpoints->questions_url, endpoints->knowledge_url);
    EXPECT_EQ(fs::path(endpoints->ca_file), m_dir.path / "server" / "ca.pem");
    const fs::path socket = endpoints->unix_socket;
    // The socket's own directory lies directly under socket_parent.
    EXPECT_EQ(socket.parent_path().parent_path(), m_dir.path);
    struct stat dir{};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);

    // Through the socket with the certificate checked as before.
    auto answer = services::send(modules_request(*endpoints));
    ASSERT_THAT(answer, HasValue());
    EXPECT_EQ(answer->status, 401);

    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && nobody != nullptr) {
        // Root's success shows that the socket accepts connections, so the EACCES for the other
        // user comes from the directory's mode.
        EXPECT_EQ(connect_as(0, 0, socket), 0);
        EXPECT_EQ(connect_as(nobody->pw_uid, nobody->pw_gid, socket), EACCES);
    } else {
        // Without root or a "nobody" account the test fails, so a run that skipped this check
        // cannot pass for a full one.
        ADD_FAILURE() << "another user's connection is tried only when the tests run as root";
    }

    // Read before the stop, because pid() gives 0 once no server runs.
    const pid_t pid = m_server->pid();
    m_server->stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(fs::exists(socket.parent_path()));
}

TEST_F(RealServer, AKilledServerIsReapedAtOnceAndTheNextRequestStartsANewOne) {
    auto first = m_server->endpoints();
    ASSERT_THAT(first, HasValue());
    const pid_t killed = m_server->pid();
    ASSERT_TRUE(alive(killed));
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    // Noticed and reaped without any request asking.
    EXPECT_TRUE(eventually([&] { return m_server->pid() == 0; }));
    // pid() being 0 does not prove the reaping. WNOWAIT looks without reaping, so the test cannot
    // do the job itself; ECHILD means that the child is already gone.
    EXPECT_TRUE(eventually([&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(killed), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
    })) << "the killed server was never reaped";
    // The death alone starts nothing; the count rises to 2 only after the next request.
    EXPECT_EQ(m_server->starts(), 1);

    auto again = m_server->endpoints();
    ASSERT_THAT(again, HasValue());
    EXPECT_NE(m_server->pid(), killed);
    EXPECT_EQ(m_server->starts(), 2);
    auto answer = services::send(modules_request(*again));
    ASSERT_THAT(answer, HasValue());
    EXPECT_EQ(answer->status, 401);
}

TEST_F(RealServer, KeepsAnsweringWhenNobodyReadsTheAppsStandardError) {
    auto endpoints = m_server->endpoints();
    ASSERT_THAT(endpoints, HasValue());

    // The read end stays open but is never read, so the pipe fills up instead of failing with
    // EPIPE.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    // Nothing between here and the restoring dup2 may return early, or later tests would inherit
    // the full pipe as standard error.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);

    // Every refused request is a line of the server's log: far more than the pipes between it and nobody hold.
    CURL* curl = curl_easy_init();
    // The unknown path gives a 404 and makes each request long: 1500 paths come to over 300,000
    // bytes, against the 65,536 a Linux pipe holds by default.
    const std::string url = endpoints->knowledge_url + "/" + std::string(200, 'x');
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, endpoints->unix_socket.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, endpoints->ca_file.c_str());
    // A server blocked on writing its log would show up here as a timeout, which ends the loop
    // below, not as a test that hangs.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning the full size tells libcurl that the body was taken; any other count would abort
    // the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    int refused = 0;
    for (int i = 0; i < 1500; ++i) {
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK) break;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 404) ++refused;
    }
    curl_easy_cleanup(curl);
    // Sent while standard error is still the unread pipe.
    auto answer = services::send(modules_request(*endpoints));

    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe_fds[0]);
    EXPECT_EQ(refused, 1500);
    ASSERT_THAT(answer, HasValue());
    EXPECT_EQ(answer->status, 401);
}
#endif

}  // namespace
}  // namespace quorvix::app

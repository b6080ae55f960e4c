#include "app/local_server.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace quorvix::app {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string pattern = (fs::temp_directory_path() / "quorvix-local-server-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~temp_dir() { fs::remove_all(path); }
};

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
    auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

TEST(LocalServer, ReadsOnlyTheListeningLine) {
    struct row {
        const char* line;
        std::optional<std::string> url;
    };
    for (const row& r : std::initializer_list<row>{
             {"listening on https://127.0.0.1:40123", "https://127.0.0.1:40123"},
             {"listening on https://127.0.0.1:1", "https://127.0.0.1:1"},
             {"listening on https://127.0.0.1:0", std::nullopt},
             {"listening on https://127.0.0.1:", std::nullopt},
             {"listening on https://127.0.0.1:80x", std::nullopt},
             {"listening on https://example.org:443", std::nullopt},
             {"listening on http://127.0.0.1:8443", std::nullopt},
             {"quorvix-server: port 8443 is taken", std::nullopt},
         }) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(listening_url(r.line), r.url);
    }
}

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
    EXPECT_EQ(find_server_executable(app, relative).value(), packaged);
    // A file that cannot be run is not a server.
    fs::permissions(packaged, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(find_server_executable(app, relative).value(), beside);
}

TEST(LocalServer, UsesTheServersDefaultDataDirectory) {
    auto env = [](std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    };
    EXPECT_EQ(default_server_data_dir(env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/s"}})).value(),
              fs::path("/x/data/quorvix-server"));
    EXPECT_EQ(default_server_data_dir(env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/s"}})).value(),
              fs::path("/home/s/.local/share/quorvix-server"));
    EXPECT_THAT(default_server_data_dir(env({{"XDG_DATA_HOME", "relative"}})), HasError());
}

#ifdef QUORVIX_SERVER_EXECUTABLE
TEST(LocalServer, StartsTheRealServerAndEndsIt) {
    temp_dir t;
    auto server = local_server::make(
        local_server::options{.executable = QUORVIX_SERVER_EXECUTABLE, .data_dir = t.path / "server"});
    server->launch();
    auto endpoints = server->endpoints();
    ASSERT_THAT(endpoints, HasValue());
    EXPECT_TRUE(endpoints->knowledge_url.starts_with("https://127.0.0.1:"));
    EXPECT_NE(endpoints->knowledge_url, "https://127.0.0.1:8443");
    EXPECT_EQ(endpoints->questions_url, endpoints->knowledge_url);
    EXPECT_EQ(fs::path(endpoints->ca_file), t.path / "server" / "ca.pem");
    EXPECT_TRUE(fs::exists(endpoints->ca_file));
    const pid_t pid = server->pid();
    ASSERT_TRUE(alive(pid));
    server->stop();
    EXPECT_FALSE(alive(pid));
}
#endif

TEST(LocalServer, AServerThatEndsBeforeListeningIsReportedWithItsLastWords) {
    temp_dir t;
    auto exe = script(t.path, "server", "echo starting; echo 'quorvix-server: cannot open the database' >&2; exit 1");
    auto server = local_server::make(local_server::options{.executable = exe, .data_dir = t.path});
    server->launch();
    auto endpoints = server->endpoints();
    ASSERT_THAT(endpoints, HasError());
    EXPECT_EQ(endpoints.error(), "The local services could not start: quorvix-server: cannot open the database");

    auto silent =
        local_server::make(local_server::options{.executable = script(t.path, "silent", "exit 3"), .data_dir = t.path});
    silent->launch();
    EXPECT_EQ(silent->endpoints().error(), "The local services could not start: quorvix-server exited with status 3");

    auto missing = local_server::make(std::unexpected(std::string("quorvix-server was not found at /nowhere")));
    missing->launch();
    EXPECT_EQ(missing->endpoints().error(),
              "The local services could not start: quorvix-server was not found at /nowhere");
}

TEST(LocalServer, RequestsWaitABoundedTimeAndAStubbornServerIsKilled) {
    temp_dir t;
    // Never listens and ignores SIGTERM.
    auto exe = script(t.path, "stuck", "trap '' TERM; while :; do sleep 0.05; done");
    auto server = local_server::make(
        local_server::options{.executable = exe, .data_dir = t.path, .wait = 300ms, .stop_grace = 300ms});
    server->launch();
    const auto start = std::chrono::steady_clock::now();
    auto endpoints = server->endpoints();
    ASSERT_THAT(endpoints, HasError());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(endpoints.error(), "The local services did not start within 1 second");
    const pid_t pid = server->pid();
    ASSERT_TRUE(alive(pid));
    server->stop();
    EXPECT_FALSE(alive(pid));
}

}  // namespace
}  // namespace quorvix::app

// Runs the real quorvix-server executable: the line it prints, its flags, and a clean stop on
// SIGTERM that loses nothing.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <regex>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::temp_dir;

// A child process with its standard output on a pipe.
class child {
  public:
    // Starts the program at once. The arguments are moved into a member first because argv points
    // into those strings.
    explicit child(std::vector<std::string> args) : m_args(std::move(args)) {
        // argv is built before fork so the child only calls async-signal-safe functions.
        std::vector<char*> argv;
        // execv wants non-const pointers but does not change the strings, so the cast is sound.
        argv.push_back(const_cast<char*>(QUORVIX_SERVER_EXECUTABLE));
        for (auto& a : m_args) argv.push_back(a.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its copy of the write end, so reading reaches end of file once the
        // child exits. The stream now owns the descriptor, and fclose closes both.
        m_out = ::fdopen(fds[0], "r");
    }
    // A failed ASSERT returns from the test early, so a child that was not waited for is killed
    // and reaped here instead of outliving the test.
    ~child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out) std::fclose(m_out);
    }
    // A copy would kill the same process and close the same stream a second time.
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    // Blocks until a full line or end of file, so it also serves to wait for the server to come
    // up. A child that exits without printing gives an empty string.
    std::string read_line() {
        std::string line;
        for (int c = std::fgetc(m_out); c != EOF && c != '\n'; c = std::fgetc(m_out))
            line.push_back(static_cast<char>(c));
        return line;
    }
    int signal_and_wait(int sig) {
        ::kill(m_pid, sig);
        return wait();
    }
    // Follows the shell's convention: the exit code after a normal exit, else 128 plus the signal,
    // so SIGKILL (9) gives 137. A clean stop on SIGTERM is therefore 0, not 143.
    int wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Once reaped, the process id may be reused, so the destructor must not signal it.
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    std::vector<std::string> m_args;
    pid_t m_pid = -1;
    bool m_reaped = false;
    FILE* m_out = nullptr;
};

// Verifies the server against its own CA file, so call it only after the server has printed its
// port, when that file exists.
std::unique_ptr<httplib::SSLClient> client_for(int port, const std::filesystem::path& ca) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca.c_str());
    client->enable_server_certificate_verification(true);
    return client;
}

// The whole line must match, so extra text fails too. The -1 makes the callers' ASSERT_GT(port, 0)
// fail.
int port_from(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, std::regex(R"(listening on https://127\.0\.0\.1:(\d+))"))) return -1;
    return std::stoi(match[1]);
}

TEST(ServerProcess, PrintsItsPortAndKeepsDataAcrossSigterm) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    {
        child server({"--port", "0", "--data-dir", data});
        const int port = port_from(server.read_line());
        ASSERT_GT(port, 0);
        auto client = client_for(port, dir.path() / "data" / "ca.pem");
        const json account = {{"first_name", "I"}, {"last_name", "J"}, {"username", "ivy"}, {"password", "pw"}};
        auto registered = client->Post("/accounts/register", account.dump(), "application/json");
        ASSERT_TRUE(registered) << httplib::to_string(registered.error());
        EXPECT_EQ(registered->status, 201);
        EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
    }
    // The second server uses the same directory, so the login below works only if the account was
    // stored. This start also covers the --flag=value form, and its stop covers SIGINT.
    child again({"--port=0", "--data-dir=" + data});
    const int port = port_from(again.read_line());
    ASSERT_GT(port, 0);
    auto login = client_for(port, dir.path() / "data" / "ca.pem")
                     ->Post("/accounts/login", R"({"username":"ivy","password":"pw"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(again.signal_and_wait(SIGINT), 0);
}

TEST(ServerProcess, KeepsCommittedWritesWhenKilledOutright) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    const auto ca = dir.path() / "data" / "ca.pem";
    // Declared outside the block because the token issued by the first server is used on the
    // second, which must therefore accept it after the restart.
    std::string access;
    {
        child server({"--port", "0", "--data-dir", data});
        const int port = port_from(server.read_line());
        ASSERT_GT(port, 0);
        auto client = client_for(port, ca);
        const json account = {{"first_name", "K"}, {"last_name", "L"}, {"username", "kim"}, {"password", "pw"}};
        ASSERT_EQ(client->Post("/accounts/register", account.dump(), "application/json")->status, 201);
        auto login = client->Post("/accounts/login", R"({"username":"kim","password":"pw"})", "application/json");
        ASSERT_TRUE(login);
        // The login response body is itself a token, exchanged here for the access token that the
        // student routes take.
        auto validated = client->Post("/accounts/validate", json{{"token", login->body}}.dump(), "application/json");
        ASSERT_TRUE(validated);
        access = json::parse(validated->body).at("jwt_token").get<std::string>();
        const httplib::Headers headers = {{"Authorization", "Bearer " + access}};
        ASSERT_EQ(
            client->Patch("/students/skills/Ratios/performance", headers, R"({"correct":false})", "application/json")
                ->status,
            200);
        // The 201 is the promise under test: once the log is acknowledged, it must survive the
        // kill that follows.
        ASSERT_EQ(client->Post("/students/skills/Ratios/log", headers, "", "text/plain")->status, 201);
        // SIGKILL cannot be caught, so the server gets no chance to flush or close anything.
        EXPECT_EQ(server.signal_and_wait(SIGKILL), 128 + SIGKILL);
    }
    child again({"--port", "0", "--data-dir", data});
    const int port = port_from(again.read_line());
    ASSERT_GT(port, 0);
    const httplib::Headers headers = {{"Authorization", "Bearer " + access}};
    auto history = client_for(port, ca)->Get("/students/skills/Ratios/history", headers);
    ASSERT_TRUE(history);
    const auto entries = json::parse(history->body);
    // Exactly one entry: the acknowledged log was neither lost nor doubled.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NEAR(entries[0]["progression"].get<double>(), 0.144746, 1e-6);
    EXPECT_EQ(again.signal_and_wait(SIGTERM), 0);
}

TEST(ServerProcess, PrintCaPathMakesTheFilesAndExits) {
    temp_dir dir;
    child print({"--print-ca-path", "--data-dir", dir.path().string()});
    EXPECT_EQ(print.read_line(), (dir.path() / "ca.pem").string());
    // The process ends by itself, without a signal, so it did not go on to serve.
    EXPECT_EQ(print.wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ca.pem"));

    // 70000 is a number but above 65535, so parsing refuses it and the program exits with 2.
    child bad({"--port", "70000", "--data-dir", dir.path().string()});
    EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
}  // namespace quorvix::server

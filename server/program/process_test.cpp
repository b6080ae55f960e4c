// Runs the real quorvix-server executable: the line it prints, its flags, and a clean stop on
// SIGTERM that loses nothing.

#include "test/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::client_for;
using testing::server_child;
using testing::temp_dir;

// The peak resident memory of a process, in bytes (VmHWM).
std::size_t peak_rss(pid_t pid) {
    // Linux describes each running process in this text file, one field to a line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // substr(6) drops "VmHWM:", and stoul skips the blanks before the number and stops at the
        // unit after it. The kernel counts in units of 1024 bytes, hence the factor.
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    // Also the result when the process no longer exists, so the caller must ask while it is still
    // running.
    return 0;
}

TEST(ServerProcess, PrintsItsPortAndKeepsDataAcrossSigterm) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    {
        // Port 0 lets the system choose, so tests running at the same time do not compete for a
        // fixed port.
        server_child server({"--port", "0", "--data-dir", data});
        const int port = server.port();
        ASSERT_GT(port, 0);
        // The data directory is new, so ca.pem exists only once the server has made it. The client
        // is therefore created after the port is known.
        auto client = client_for(port, dir.path() / "data" / "ca.pem");
        const json account = {
            {"first_name", "I"}, {"last_name", "J"}, {"username", "ivy"}, {"password", "ivy password"}};
        auto registered = client->Post("/accounts/register", account.dump(), "application/json");
        ASSERT_TRUE(registered) << httplib::to_string(registered.error());
        EXPECT_EQ(registered->status, 201);
        // Waits for the exit as well as checking it, so the next server does not open the data
        // directory while this one still uses it.
        EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
    }
    // Starts on the same directory. The login below can succeed only if the account was stored
    // there before the first server ended.
    server_child again({"--port=0", "--data-dir=" + data});
    const int port = again.port();
    ASSERT_GT(port, 0);
    auto login = client_for(port, dir.path() / "data" / "ca.pem")
                     ->Post("/accounts/login", R"({"username":"ivy","password":"ivy password"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    // SIGINT has to give the same clean exit as SIGTERM above.
    EXPECT_EQ(again.signal_and_wait(SIGINT), 0);
}

// SIGKILL cannot be caught, so the server gets no chance to save anything on its way out. What the
// second server finds must have been stored by the time the requests were answered.
TEST(ServerProcess, KeepsCommittedWritesWhenKilledOutright) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    const auto ca = dir.path() / "data" / "ca.pem";
    std::string access;
    {
        server_child server({"--port", "0", "--data-dir", data});
        const int port = server.port();
        ASSERT_GT(port, 0);
        auto client = client_for(port, ca);
        const json account = {
            {"first_name", "K"}, {"last_name", "L"}, {"username", "kim"}, {"password", "kim password"}};
        ASSERT_EQ(client->Post("/accounts/register", account.dump(), "application/json")->status, 201);
        auto login =
            client->Post("/accounts/login", R"({"username":"kim","password":"kim password"})", "application/json");
        ASSERT_TRUE(login);
        // Signing in takes two steps: the login's body is a token, which this call exchanges for
        // the access token sent as Bearer from here on.
        auto validated = client->Post("/accounts/validate", json{{"token", login->body}}.dump(), "application/json");
        ASSERT_TRUE(validated);
        access = json::parse(validated->body).at("jwt_token").get<std::string>();
        const httplib::Headers headers = {{"Authorization", "Bearer " + access}};
        // The answer is recorded first and the log call after it adds the history entry that is
        // looked for after the restart.
        ASSERT_EQ(
            client->Patch("/students/skills/Ratios/performance", headers, R"({"correct":false})", "application/json")
                ->status,
            200);
        ASSERT_EQ(client->Post("/students/skills/Ratios/log", headers, "", "text/plain")->status, 201);
        // A process ended by a signal is reported as 128 plus the signal's number, here 128 + 9 =
        // 137.
        EXPECT_EQ(server.signal_and_wait(SIGKILL), 128 + SIGKILL);
    }
    server_child again({"--port", "0", "--data-dir", data});
    const int port = again.port();
    ASSERT_GT(port, 0);
    // The token was issued by the killed server. That the new one accepts it shows that the
    // signing key survived along with the data.
    const httplib::Headers headers = {{"Authorization", "Bearer " + access}};
    auto history = client_for(port, ca)->Get("/students/skills/Ratios/history", headers);
    ASSERT_TRUE(history);
    const auto entries = json::parse(history->body);
    // Exactly one entry: the logged one was neither lost nor stored twice.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NEAR(entries[0]["progression"].get<double>(), 0.144746, 1e-6);
    EXPECT_EQ(again.signal_and_wait(SIGTERM), 0);
}

TEST(ServerProcess, PrintCaPathMakesTheFilesAndExits) {
    temp_dir dir;
    // The directory is given directly here, without the "data" level used elsewhere, so ca.pem
    // appears at its top.
    server_child print({"--print-ca-path", "--data-dir", dir.path().string()});
    EXPECT_EQ(print.read_line(), (dir.path() / "ca.pem").string());
    // Ends by itself with status 0; no signal is sent.
    EXPECT_EQ(print.wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ca.pem"));

    // A refused command line ends with status 2, whereas a server that fails later, such as on a
    // port already in use, ends with 1.
    server_child bad({"--port", "70000", "--data-dir", dir.path().string()});
    EXPECT_EQ(bad.wait(), 2);
}

using namespace std::chrono_literals;

TEST(ServerProcess, EndsWithinTwoSecondsOfSigtermAtAnyMoment) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    // The fixed seed gives the same sequence of delays in each run of the test.
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        // All rounds share one data directory, so a round may start on whatever the previous one
        // left when it was stopped in the middle of starting.
        server_child server({"--port", "0", "--data-dir", data});
        // Half the rounds signal as soon as the line is out, the others at some moment of start-up.
        if (round % 2 == 0) {
            ASSERT_GT(server.port(), 0) << round;
        } else {
            // Delays of 0 to 149 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        }
        ::kill(server.pid(), SIGTERM);
        // An empty result means that the process was still running when the two seconds were over.
        const auto status = server.wait_for(2s);
        ASSERT_TRUE(status) << "round " << round << " still running 2 s after SIGTERM";
        // A signal that comes before the program reaches main takes the default action; from then
        // on the server takes it and stops cleanly.
        if (round % 2 == 0) {
            EXPECT_EQ(*status, 0) << round;
        } else {
            // The second value, 128 + 15 = 143, is the default action of SIGTERM.
            EXPECT_TRUE(*status == 0 || *status == 128 + SIGTERM) << round << ": " << *status;
        }
    }
}

// Clients that have sent only part of a request must not hold up the stop. The default request
// timeout is 10 seconds, so an exit within 2 cannot come from the timeout running out.
TEST(ServerProcess, SigtermCutsSlowClientsWithinTwoSeconds) {
    temp_dir dir;
    server_child server({"--port", "0", "--data-dir", dir.path().string()});
    const int port = server.port();
    ASSERT_GT(port, 0);
    // Holding the clients here keeps their connections open until the server has ended.
    std::vector<std::unique_ptr<testing::raw_client>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<testing::raw_client>(port, i % 2 == 0));
        // The request line is cut off in the middle and never completed, so the server is left
        // waiting for the rest.
        slow.back()->send("GET /modu");
    }
    ::kill(server.pid(), SIGTERM);
    const auto status = server.wait_for(2s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
}

TEST(ServerProcess, RefusesAPortAnotherServerHolds) {
    temp_dir dir;
    // Receives the standard error of the second server, where the reason for its refusal is
    // expected.
    const auto errors = dir.path() / "stderr.txt";
    // Each server gets a data directory of its own, so the port is the only thing they compete
    // for.
    server_child first({"--port", "0", "--data-dir", (dir.path() / "one").string()});
    const int port = first.port();
    ASSERT_GT(port, 0);
    server_child second({"--port", std::to_string(port), "--data-dir", (dir.path() / "two").string()}, errors);
    // No line on standard output: the address is announced only after listening has succeeded.
    EXPECT_EQ(second.read_line(), "");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(quorvix::test::read_file(errors).find("Cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    // The first still answers.
    EXPECT_EQ(client_for(port, dir.path() / "one" / "ca.pem")->Get("/modules")->status, 401);
    EXPECT_EQ(first.signal_and_wait(SIGTERM), 0);
}

TEST(ServerProcess, ListensOnAUnixSocketOnlyInADirectoryClosedToOthers) {
    temp_dir dir;
    namespace fs = std::filesystem;
    const auto data = (dir.path() / "data").string();
    const auto errors = dir.path() / "stderr.txt";
    fs::create_directory(dir.path() / "open");
    // Mode 711: others may enter the directory but not list it. Entering is already enough for the
    // server to refuse it.
    fs::permissions(dir.path() / "open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    server_child open({"--unix-socket", (dir.path() / "open" / "s.sock").string(), "--data-dir", data}, errors);
    EXPECT_EQ(open.wait(), 1);
    EXPECT_NE(quorvix::test::read_file(errors).find("nobody else can enter (mode 700)"), std::string::npos);

    const auto closed = dir.path() / "closed";
    fs::create_directory(closed);
    // Mode 700, the only difference that matters from the directory refused above.
    fs::permissions(closed, fs::perms::owner_all);
    const auto socket = (closed / "s.sock").string();
    // A socket file left behind by a server that is gone is replaced.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, so the path copied in below is followed by a terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, which keeps that last zero in place.
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    // bind creates the socket file, and closing the descriptor does not remove it. What remains is
    // a path that nobody listens on, as after a server that was killed.
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    server_child server({"--unix-socket", socket, "--data-dir", data});
    // With a Unix socket the line names the path instead of an https address.
    EXPECT_EQ(server.read_line(), "listening on unix:" + socket);
    struct stat st{};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket, in addition to the closed directory around it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One that a live server holds is not.
    server_child second({"--unix-socket", socket, "--data-dir", data}, errors);
    // The refusal must leave the live server's socket alone; that server is stopped normally
    // below.
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(quorvix::test::read_file(errors).find("another server uses it"), std::string::npos);
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
    // A clean stop removes the socket file, so the next start finds nothing to replace.
    EXPECT_FALSE(fs::exists(socket));
}

// Each request is far larger than it should be or claims to be. The server has to refuse it early,
// without holding the data in memory, and still answer ordinary clients afterwards.
TEST(ServerProcess, BombsAreRefusedWithMemoryUnder100MB) {
    temp_dir dir;
    const auto errors = dir.path() / "stderr.txt";
    server_child server({"--port", "0", "--data-dir", (dir.path() / "data").string()}, errors);
    const int port = server.port();
    ASSERT_GT(port, 0);
    // Sends `head`, then `body` up to `repeat` times, and returns the status line of the answer.
    const auto answer_to = [&](const std::string& head, const std::string& body, std::size_t repeat) {
        testing::raw_client c(port);
        c.send(head);
        // Stops at the first failed send, because the server may close the connection long before
        // everything has been sent.
        for (std::size_t i = 0; i < repeat && c.send(body); ++i) {
        }
        const auto answer = c.receive(3s);
        // Without a line end find gives npos and substr returns the whole text, so an unanswered
        // request yields an empty string.
        return answer.substr(0, answer.find("\r\n"));
    };
    // 100 MiB of chunks to the login, 20 MiB of header lines, and compressed bodies that would
    // unpack to far more than they weigh.
    std::string chunk = "100000\r\n" + std::string(0x100000, '{') + "\r\n";
    // The size line of a chunk is hexadecimal: 100000 is 1,048,576 bytes, so 100 chunks make 100
    // MiB. The closing chunk of size zero is never sent.
    const auto chunked =
        answer_to("POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 100);
    // An empty answer is accepted because a server that closes while the client is still sending
    // can cause a reset, and that may discard the answer before it is read.
    EXPECT_TRUE(chunked.empty() || chunked == "HTTP/1.1 413 Payload Too Large") << chunked;
    // Each line is 10 + 1000 + 2 = 1012 bytes, and 20,480 of them make about 20 MiB. The blank
    // line that would end the header never comes.
    const auto header =
        answer_to("GET /modules HTTP/1.1\r\nHost: x\r\n", "X-Filler: " + std::string(1000, 'a') + "\r\n", 20 * 1024);
    EXPECT_TRUE(header.empty() || header == "HTTP/1.1 431 Request Header Fields Too Large") << header;
    // The body has exactly the announced length, so the encoding is what is left to refuse.
    for (const std::string encoding : {"br", "gzip", "deflate"}) {
        EXPECT_EQ(answer_to("PATCH /students/skills/a/performance HTTP/1.1\r\nHost: x\r\nContent-Encoding: " +
                                encoding + "\r\nContent-Length: 455\r\n\r\n",
                            std::string(455, '\x1b'), 1),
                  "HTTP/1.1 415 Unsupported Media Type");
    }
    // Announces 512 MiB but sends only 8 × 64 KiB = 512 KiB, so the 413 has to follow from the
    // announced length and not from counting bytes.
    EXPECT_EQ(answer_to("POST /accounts/login HTTP/1.1\r\nHost: x\r\nContent-Length: 536870912\r\n\r\n",
                        std::string(65536, 'x'), 8),
              "HTTP/1.1 413 Payload Too Large");
    // A 401 is the normal answer without a token, so the server is still working after all of the
    // above.
    EXPECT_EQ(client_for(port, dir.path() / "data" / "ca.pem")->Get("/modules")->status, 401);
    // Read before the signal, since peak_rss finds nothing once the process has ended. The peak
    // covers all the requests above, not just the last.
    EXPECT_LT(peak_rss(server.pid()), 100u * 1024 * 1024);
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

TEST(ServerProcess, ADatabaseUriItCannotUseIsReportedWithoutItsPassword) {
    temp_dir dir;
    const auto errors = dir.path() / "stderr.txt";
    // The scheme is one the command line accepts, but the bracket in the host is never closed. The
    // failure therefore comes on connecting, with status 1 and not 2.
    server_child server(
        {"--port", "0", "--data-dir", (dir.path() / "data").string(), "--database", "postgres://x:S3cretPW@[::1"},
        errors);
    EXPECT_EQ(server.wait(), 1);
    const auto log = quorvix::test::read_file(errors);
    EXPECT_NE(log.find("Cannot connect to PostgreSQL"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cretPW"), std::string::npos) << log;
}

TEST(ServerProcess, LogsOneLinePerRequestErrorWithoutSecrets) {
    temp_dir dir;
    const auto errors = dir.path() / "stderr.txt";
    server_child server({"--port", "0", "--data-dir", (dir.path() / "data").string()}, errors);
    const int port = server.port();
    ASSERT_GT(port, 0);
    auto client = client_for(port, dir.path() / "data" / "ca.pem");
    // A request that got no response counts as -1, so it shows up as a wrong status instead of
    // reading an empty result.
    const auto status_of = [](const httplib::Result& result) { return result ? result->status : -1; };
    EXPECT_EQ(status_of(client->Post("/accounts/login", R"({"username":"hal","password":"very-secret-pw"})",
                                     "application/json")),
              401);
    EXPECT_EQ(status_of(client->Get("/modules", {{"Authorization", "Bearer not.a.token-xyz"}})), 401);
    // The query carries a marker word; the log line expected below ends at the path.
    EXPECT_EQ(status_of(client->Get("/generate/Ratios?amount=1&seed=secretish")), 401);
    // The log is read only after the server has ended, so no line can still be on its way.
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
    const auto log = quorvix::test::read_file(errors);
    EXPECT_NE(log.find("127.0.0.1 POST /accounts/login 401\n"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1 GET /modules 401\n"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1 GET /generate/Ratios 401\n"), std::string::npos) << log;
    // The user name is on the list too: a failed login is logged by address, method, path and
    // status alone.
    for (const auto* secret : {"very-secret-pw", "not.a.token", "secretish", "hal"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(ServerProcess, AddReviewerMakesTheAccountWithAPasswordFromStandardInput) {
    temp_dir dir;
    const auto data = (dir.path() / "data").string();
    {
        // The password is the line without its newline, as the login further down shows.
        server_child add({"--add-reviewer", "tamsel", "--data-dir", data}, {}, std::string("review pw\n"));
        EXPECT_EQ(add.read_line(), "Made the reviewer account tamsel");
        EXPECT_EQ(add.wait(), 0);
        // The name is taken by now, so this has to fail instead of replacing the password.
        server_child again({"--add-reviewer", "tamsel", "--data-dir", data}, {}, std::string("another password\n"));
        EXPECT_EQ(again.wait(), 1);
        server_child empty({"--add-reviewer", "tamsel", "--data-dir", data}, {}, std::string(""));
        EXPECT_EQ(empty.wait(), 1);
    }
    server_child server({"--port", "0", "--data-dir", data});
    const int port = server.port();
    ASSERT_GT(port, 0);
    // Signing in with the first password shows that the refused attempts changed nothing.
    auto login = client_for(port, dir.path() / "data" / "ca.pem")
                     ->Post("/accounts/login", R"({"username":"tamsel","password":"review pw"})", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);
}

TEST(ServerProcess, ListensWhereToldWithTheOperatorsCertificate) {
    temp_dir dir;
    // A certificate chain, key and CA that are independent of the ones the server makes in its
    // data directory.
    const test::certificates school;
    server_child server({"--listen", "127.0.0.1:0", "--cert", school.cert_file, "--key", school.key_file, "--data-dir",
                         (dir.path() / "data").string()});
    const int port = server.port();
    ASSERT_GT(port, 0);
    // Trusted through the school's CA, not the data directory's.
    auto answer = client_for(port, school.ca_file)->Get("/modules");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 401);
    // The same request must fail when the client trusts only the data directory's CA, which shows
    // that the operator's certificate is the one being served.
    EXPECT_FALSE(client_for(port, dir.path() / "data" / "ca.pem")->Get("/modules"));
    EXPECT_EQ(server.signal_and_wait(SIGTERM), 0);

    server_child v6({"--listen", "[::1]:0", "--data-dir", (dir.path() / "data").string()});
    const auto line = v6.read_line();
    // A machine without IPv6 cannot bind ::1; elsewhere the line names it in brackets.
    if (!line.empty()) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(listening on https://\[::1\]:\d+)"))) << line;
    }
    // The status is not checked, because without IPv6 the process has already ended with an error.
    v6.signal_and_wait(SIGTERM);

    // The key belongs to the certificate the server made for itself, not to the school's. A pair
    // that does not match must stop the start.
    server_child mismatched({"--cert", school.cert_file, "--key", (dir.path() / "data" / "server.key").string(),
                             "--port", "0", "--data-dir", (dir.path() / "data").string()});
    EXPECT_EQ(mismatched.wait(), 1);
}

}  // namespace
}  // namespace quorvix::server

// A district: several instances that accept each other's access tokens, either through the key kept
// in their shared PostgreSQL database or through one --signing-key file, and two instances behind the
// repository's haproxy configuration (server/haproxy.cfg) with a new connection for every request.

#include "common/files.hpp"
#include "test/test_engines.hpp"

#include "base/encoding.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::bearer;
using testing::body_json;
using testing::postgres_engine;
using testing::running_server;
using testing::temp_dir;
using namespace std::chrono_literals;

class PostgresDistrict : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!engine.prepare(why)) GTEST_SKIP() << why;
    }
    postgres_engine engine;
};

// An instance on the shared database with a data directory of its own (as on its own machine), serving
// `certificate`'s chain and key when given, and taking PROXY headers from 127.0.0.1 when `behind_balancer`.
std::unique_ptr<running_server> instance(const std::filesystem::path& data_dir, const std::string& database,
                                         const tls_files* certificate = nullptr, bool behind_balancer = false) {
    return std::make_unique<running_server>(data_dir, 7, [&](server_options& options) {
        options.database = database;
        if (certificate != nullptr) {
            options.certificate_file = certificate->server_certificate;
            options.key_file = certificate->server_key;
        }
        if (behind_balancer) options.network.trusted_proxies = {"127.0.0.1"};
    });
}

int fetch_status(const running_server& server, const std::string& token) {
    const auto answer = server.client()->Get("/accounts/fetch", bearer(token));
    return answer ? answer->status : 0;
}

TEST_F(PostgresDistrict, InstancesStartedAtOnceShareOneSigningKeyFromTheDatabase) {
    temp_dir dirs;
    std::unique_ptr<running_server> first;
    std::unique_ptr<running_server> second;
    {
        std::jthread a([&] { first = instance(dirs.path() / "a", engine.database()); });
        std::jthread b([&] { second = instance(dirs.path() / "b", engine.database()); });
    }
    ASSERT_TRUE(first && second);
    const auto token = first->access_token(first->register_and_login("noor"));
    EXPECT_EQ(fetch_status(*second, token), 200);
    EXPECT_EQ(engine.query("SELECT count(*) FROM signing_key"), "1");
    // No key file is written where the database holds the key.
    EXPECT_FALSE(std::filesystem::exists(dirs.path() / "a" / "jwt.key"));
    EXPECT_FALSE(std::filesystem::exists(dirs.path() / "b" / "jwt.key"));
    // A third instance started later signs with the same key.
    const auto third = instance(dirs.path() / "c", engine.database());
    EXPECT_EQ(fetch_status(*third, token), 200);
}

TEST(SigningKey, InstancesGivenOneKeyFileAcceptEachOthersTokens) {
    temp_dir dirs;
    const auto key_file = dirs.path() / "district.key";
    ASSERT_TRUE(write_file_atomically(key_file, base::base64url_encode(std::string(32, '\x5a')) + "\n", 0600));
    const auto with_key = [&](const std::filesystem::path& file) {
        return [file](server_options& options) { options.signing_key_file = file; };
    };
    running_server first(dirs.path() / "a", 7, with_key(key_file));
    running_server second(dirs.path() / "b", 7, with_key(key_file));
    running_server own_key(dirs.path() / "c", 7);
    const auto token = first.access_token(first.register_and_login("ines"));
    // Each SQLite instance has its own accounts, so the second answers that the account is not there
    // (it accepted the signature); the one with its own jwt.key refuses the signature.
    const auto across = body_json(second.client()->Get("/accounts/fetch", bearer(token)));
    EXPECT_EQ(across.value("detail", ""), "The account of this access token no longer exists");
    const auto refused = body_json(own_key.client()->Get("/accounts/fetch", bearer(token)));
    EXPECT_EQ(refused.value("detail", ""), "Invalid access token signature");

    // A key that is short, padded or not base64url stops start-up, and the message never shows it.
    const std::vector<std::string> bad_keys = {
        base::base64url_encode(std::string(16, 'k')),
        "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0MTI=", "not base64url at all, not at all, no"};
    for (const auto& bad : bad_keys) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(write_file_atomically(key_file, bad, 0600));
        try {
            running_server refused_start(dirs.path() / "d", 7, with_key(key_file));
            ADD_FAILURE() << "started with a bad key";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("district.key"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find(bad), std::string::npos) << error.what();
        }
    }
}

// haproxy in the foreground with the repository's configuration, killed with the test process.
class balancer {
  public:
    balancer(const std::filesystem::path& log, int front, int one, int two) {
        const auto address = [](int port) { return "127.0.0.1:" + std::to_string(port); };
        std::vector<std::string> environment = {"QUORVIX_FRONT=" + address(front), "QUORVIX_SERVER_1=" + address(one),
                                                "QUORVIX_SERVER_2=" + address(two), "PATH=/usr/sbin:/usr/bin:/bin"};
        std::vector<std::string> args = {k_haproxy, "-db", "-f", QUORVIX_HAPROXY_CONFIG};
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : environment) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~balancer() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    balancer(const balancer&) = delete;
    balancer& operator=(const balancer&) = delete;

    // True once `port` accepts connections; false when haproxy ended first or took over 20 s.
    [[nodiscard]] bool ready(int port) const {
        for (int attempt = 0; attempt < 400; ++attempt) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return false;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    static constexpr const char* k_haproxy = "/usr/sbin/haproxy";

  private:
    pid_t m_pid = -1;
};

// One request straight to an instance that trusts 127.0.0.1 as its balancer: a PROXY header first.
// The whole answer, head and body; "" when the connection failed.
std::string direct(int port, const std::string& method, const std::string& path, const std::string& token,
                   const std::string& body) {
    testing::raw_client connection(port, true, "PROXY TCP4 127.0.0.1 127.0.0.1 50000 443\r\n");
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!connection.connected() || !connection.send(request)) return "";
    return connection.receive(10s);
}

json body_json_of(const std::string& answer) {
    const auto gap = answer.find("\r\n\r\n");
    if (gap == std::string::npos) return json(json::value_t::discarded);
    return json::parse(answer.substr(gap + 4), nullptr, false);
}

// A port nobody listens on at this moment, for haproxy's front end.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(PostgresDistrict, TwoInstancesBehindHaproxyServeTheAppsTrafficWithoutErrors) {
    if (!std::filesystem::exists(balancer::k_haproxy)) GTEST_SKIP() << "haproxy is not installed";
    temp_dir dirs;
    // Two machines: own data directories, one certificate (the first's), one database.
    const auto one = instance(dirs.path() / "one", engine.database(), nullptr, true);
    const auto two = instance(dirs.path() / "two", engine.database(), &one->tls(), true);

    const auto log = dirs.path() / "haproxy.log";
    std::unique_ptr<balancer> front;
    int port = 0;
    // The free port may be taken between the probe and haproxy's bind: then try another.
    for (int attempt = 0; attempt < 3 && !front; ++attempt) {
        port = free_port();
        front = std::make_unique<balancer>(log, port, one->port(), two->port());
        if (!front->ready(port)) front.reset();
    }
    ASSERT_TRUE(front) << quorvix::test::read_file(log);

    // The app's traffic: every request on a new connection, so consecutive requests reach both instances.
    const auto client = [&] {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        c->set_ca_cert_path(one->tls().ca_certificate.c_str());
        c->enable_server_certificate_verification(true);
        c->set_keep_alive(false);
        c->set_read_timeout(30, 0);
        return c;
    };
    const json account = {{"first_name", "Ada"}, {"last_name", "L"}, {"username", "ada"}, {"password", "pw-ada-pw"}};
    const auto registered = client()->Post("/accounts/register", account.dump(), "application/json");
    ASSERT_TRUE(registered && registered->status == 201) << quorvix::test::read_file(log);
    const auto login = client()->Post("/accounts/login", json{{"username", "ada"}, {"password", "pw-ada-pw"}}.dump(),
                                      "application/json");
    ASSERT_TRUE(login && login->status == 200);

    int errors = 0;
    int answers = 0;
    double expected = 0.3;
    std::string token;
    for (int i = 0; i < 60; ++i) {
        // A fresh access token now and then, from whichever instance the balancer picks.
        if (i % 10 == 0) {
            const auto exchanged = body_json(
                client()->Post("/accounts/validate", json{{"token", login->body}}.dump(), "application/json"));
            if (!exchanged.contains("jwt_token")) {
                ++errors;
                continue;
            }
            token = exchanged["jwt_token"].get<std::string>();
        }
        const bool correct = i % 3 != 0;
        const auto answered = client()->Patch("/students/skills/Ratios/performance", bearer(token),
                                              json{{"correct", correct}}.dump(), "application/json");
        if (!answered || answered->status != 200) {
            ++errors;
            continue;
        }
        ++answers;
        expected = body_json(answered)["progression"].get<double>();
        const auto listed = client()->Get("/students/skills/", bearer(token));
        if (!listed || listed->status != 200) ++errors;
    }
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(answers, 60);
    // Every answer counted once: each instance, asked directly (as the balancer would, with a PROXY
    // header), reads the last acknowledged progression with a token the other instance issued.
    const auto issued =
        body_json_of(direct(one->port(), "POST", "/accounts/validate", "", json{{"token", login->body}}.dump()));
    ASSERT_TRUE(issued.contains("jwt_token")) << issued.dump();
    const auto from_one = issued["jwt_token"].get<std::string>();
    for (const auto* via : {one.get(), two.get()}) {
        const auto listed = body_json_of(direct(via->port(), "GET", "/students/skills/", from_one, ""));
        ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump();
        EXPECT_EQ(listed[0]["progression"].get<double>(), expected);
    }
}

}  // namespace
}  // namespace quorvix::server

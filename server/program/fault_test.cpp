// The real quorvix-server under faults: killed with SIGKILL while students write, a filesystem
// that fills up, and two servers started at the same moment on one empty data directory.

#include "test/test_engines.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <regex>
#include <thread>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::bearer;
using testing::body_json;
using testing::client_for;
using testing::engine_names;
using testing::engine_test;
using testing::engines;
using testing::postgres_engine;
using testing::server_child;
using testing::sqlite_engine;
using testing::temp_dir;

// The server on `data_dir` (and on `database` when not empty), its standard error in `error_file`.
server_child start_server(const std::filesystem::path& data_dir, const std::string& database,
                          const std::filesystem::path& error_file) {
    // Every student signs up from 127.0.0.1.
    std::vector<std::string> args = {"--port", "0", "--data-dir", data_dir.string(), "--registrations-per-address",
                                     "0"};
    if (!database.empty()) {
        args.emplace_back("--database");
        args.push_back(database);
    }
    return server_child(std::move(args), error_file);
}

// Limits the size of every file the running server writes (prlimit works on another process).
void limit_file_size(const server_child& server, rlim_t bytes) {
    const rlimit limit{.rlim_cur = bytes, .rlim_max = RLIM_INFINITY};
    if (::prlimit(server.pid(), RLIMIT_FSIZE, &limit, nullptr) != 0) throw std::runtime_error("prlimit failed");
}

// Registers and signs in `name`; returns an access token, or "" on failure.
std::string sign_up(httplib::SSLClient& client, const std::string& name) {
    const json account = {
        {"first_name", "F"}, {"last_name", "L"}, {"username", name}, {"password", "password-" + name}};
    const auto made = client.Post("/accounts/register", account.dump(), "application/json");
    if (!made || made->status != 201) return "";
    const auto login = client.Post("/accounts/login", json{{"username", name}, {"password", "password-" + name}}.dump(),
                                   "application/json");
    if (!login || login->status != 200) return "";
    const auto token =
        body_json(client.Post("/accounts/validate", json{{"token", login->body}}.dump(), "application/json"));
    return token.is_object() ? token.value("jwt_token", "") : "";
}

// The status of logging `skill`, or 0 when no answer came.
int log_skill(httplib::SSLClient& client, const std::string& token, const std::string& skill) {
    const auto res = client.Post("/students/skills/" + skill + "/log", bearer(token), "", "application/json");
    return res ? res->status : 0;
}

std::size_t history_size(httplib::SSLClient& client, const std::string& token, const std::string& skill) {
    const auto history = body_json(client.Get("/students/skills/" + skill + "/history", bearer(token)));
    return history.is_array() ? history.size() : static_cast<std::size_t>(-1);
}

std::string consistency_problems(const sqlite_engine& engine) {
    return engine.query("PRAGMA integrity_check") == "ok" ? "" : "integrity_check failed";
}

std::string consistency_problems(const postgres_engine& engine) {
    (void)engine.query("CREATE EXTENSION IF NOT EXISTS amcheck");
    // verify_heapam lists corrupt tuples of each table; bt_index_parent_check raises on a damaged index.
    const auto corrupt = engine.query(
        "SELECT count(*) FROM pg_class c, verify_heapam(c.oid) "
        "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r'");
    (void)engine.query(
        "SELECT count(bt_index_parent_check(c.oid, true)) FROM pg_class c "
        "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'i'");
    return corrupt == "0" ? "" : corrupt + " corrupt tuples";
}

template <typename Engine>
class ServerFaults : public engine_test<Engine> {
  protected:
    void SetUp() override {
        // Writing to a server that was just killed must fail the request, not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        engine_test<Engine>::SetUp();
    }
    [[nodiscard]] std::filesystem::path data_dir() const { return this->engine.dir.path() / "data"; }
    temp_dir logs;
};

TYPED_TEST_SUITE(ServerFaults, engines, engine_names);

TYPED_TEST(ServerFaults, KillNineUnderWriteLoadLosesNoAcknowledgedWrite) {
    constexpr int k_writers = 8;
    std::vector<std::string> tokens;
    std::vector<std::atomic<int>> acknowledged(k_writers);
    {
        server_child server = start_server(this->data_dir(), this->engine.database(), this->logs.path() / "first.err");
        const int port = server.port();
        ASSERT_GT(port, 0) << server.errors();
        auto setup = client_for(port, this->data_dir() / "ca.pem");
        for (int s = 0; s < k_writers / 2; ++s) {
            tokens.push_back(sign_up(*setup, "student" + std::to_string(s)));
            ASSERT_NE(tokens.back(), "");
        }
        std::atomic<bool> stop = false;
        std::atomic<int> total = 0;
        std::vector<std::jthread> writers;
        for (int w = 0; w < k_writers; ++w) {
            writers.emplace_back([&, w] {
                auto client = client_for(port, this->data_dir() / "ca.pem");
                const auto& token = tokens[static_cast<std::size_t>(w / 2)];
                while (!stop) {
                    const int status = log_skill(*client, token, "skill" + std::to_string(w));
                    if (status != 201) return;
                    ++acknowledged[static_cast<std::size_t>(w)];
                    ++total;
                }
            });
        }
        while (total < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)server.signal_and_wait(SIGKILL);
        stop = true;
    }

    server_child again = start_server(this->data_dir(), this->engine.database(), this->logs.path() / "second.err");
    const int port = again.port();
    ASSERT_GT(port, 0) << again.errors();
    auto client = client_for(port, this->data_dir() / "ca.pem");
    for (int w = 0; w < k_writers; ++w) {
        const auto stored = history_size(*client, tokens[static_cast<std::size_t>(w / 2)], "skill" + std::to_string(w));
        const auto acked = static_cast<std::size_t>(acknowledged[static_cast<std::size_t>(w)].load());
        // The one request in flight at the kill may or may not have committed.
        EXPECT_GE(stored, acked) << "writer " << w;
        EXPECT_LE(stored, acked + 1) << "writer " << w;
    }
    EXPECT_EQ(consistency_problems(this->engine), "");
    // The restarted server still takes writes.
    EXPECT_EQ(log_skill(*client, tokens[0], "after"), 201);
}

std::uintmax_t largest_file(const std::filesystem::path& dir) {
    std::uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
    }
    return largest;
}

// A full filesystem, made by limiting the size of the files the server may write (RLIMIT_FSIZE),
// which works for any user in a container or on CI, unlike mounting a small filesystem. PostgreSQL
// writes its files in its own processes, so this runs on SQLite.
TEST(SqliteServerFaults, FullDiskFailsWritesWith5xxAndRecoversWhenSpaceReturns) {
    std::signal(SIGPIPE, SIG_IGN);
    temp_dir dir;
    const auto data = dir.path() / "data";
    server_child server = start_server(data, "", dir.path() / "server.err");
    const int port = server.port();
    ASSERT_GT(port, 0) << server.errors();
    auto client = client_for(port, data / "ca.pem");
    const auto token = sign_up(*client, "student");
    ASSERT_NE(token, "");
    int acknowledged = 0;
    for (int i = 0; i < 5; ++i) acknowledged += log_skill(*client, token, "skill") == 201 ? 1 : 0;

    limit_file_size(server, largest_file(data));
    int status = 201;
    for (int i = 0; i < 2000 && status == 201; ++i) {
        status = log_skill(*client, token, "skill");
        if (status == 201) ++acknowledged;
    }
    EXPECT_GE(status, 500);
    EXPECT_LT(status, 600);
    // Reads still answer while the disk is full.
    EXPECT_EQ(history_size(*client, token, "skill"), static_cast<std::size_t>(acknowledged));

    limit_file_size(server, RLIM_INFINITY);
    EXPECT_EQ(log_skill(*client, token, "skill"), 201);
    ++acknowledged;
    EXPECT_EQ(history_size(*client, token, "skill"), static_cast<std::size_t>(acknowledged));
    (void)server.signal_and_wait(SIGKILL);

    server_child again = start_server(data, "", dir.path() / "again.err");
    const int again_port = again.port();
    ASSERT_GT(again_port, 0) << again.errors();
    EXPECT_EQ(history_size(*client_for(again_port, data / "ca.pem"), token, "skill"),
              static_cast<std::size_t>(acknowledged));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "quorvix.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// Both come up on one set of keys and certificates, and no temporary file is left behind.
TEST(SqliteServerFaults, TwoServersStartedAtOnceOnAnEmptyDataDirectoryBothComeUp) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int round = 0; round < 4; ++round) {
        temp_dir dir;
        const auto data = dir.path() / "data";
        server_child first = start_server(data, "", dir.path() / "first.err");
        server_child second = start_server(data, "", dir.path() / "second.err");
        const int first_port = first.port();
        const int second_port = second.port();
        ASSERT_GT(first_port, 0) << first.errors();
        ASSERT_GT(second_port, 0) << second.errors();
        // One CA, one signing key: a token from one server is accepted by the other.
        auto one = client_for(first_port, data / "ca.pem");
        auto other = client_for(second_port, data / "ca.pem");
        const auto token = sign_up(*one, "student");
        ASSERT_NE(token, "") << "round " << round;
        const auto fetched = other->Get("/accounts/fetch", bearer(token));
        ASSERT_TRUE(fetched) << "round " << round;
        EXPECT_EQ(fetched->status, 200);
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(
                name.find(".XXXXXX") == std::string::npos &&
                std::regex_match(
                    name,
                    std::regex(
                        R"((ca\.pem|ca\.key|server\.pem|server\.key|jwt\.key|setup\.lock|quorvix\.sqlite3(-wal|-shm)?))")))
                << "unexpected file " << name;
        }
    }
}

}  // namespace
}  // namespace quorvix::server

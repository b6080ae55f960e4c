// Two server instances on one database (one SQLite file, or one PostgreSQL database) with 200
// students answering through both at once: every answer is counted once, and each student ends
// where the same answers given one after another lead.

#include "test/test_engines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::bearer;
using testing::body_json;
using testing::engine_names;
using testing::engine_test;
using testing::engines;
using testing::running_server;

constexpr int k_students = 200;
constexpr int k_answers_per_instance = 3;

template <typename Engine>
using MultiInstance = engine_test<Engine>;
TYPED_TEST_SUITE(MultiInstance, engines, engine_names);

// A client that waits as long as a queue of 400 concurrent requests may take on a busy machine.
std::unique_ptr<httplib::SSLClient> patient_client(const running_server& server) {
    auto client = server.client();
    client->set_read_timeout(120, 0);
    client->set_write_timeout(120, 0);
    return client;
}

bool answer(httplib::SSLClient& client, const std::string& token) {
    const auto res = client.Patch("/students/skills/Fractions/performance", bearer(token), R"({"correct":true})",
                                  "application/json");
    return res && res->status == 200;
}

double progression(const running_server& server, const std::string& token) {
    const auto listed = body_json(patient_client(server)->Get("/students/skills/", bearer(token)));
    if (!listed.is_array() || listed.size() != 1) return -1.0;
    return listed[0].at("progression").get<double>();
}

TYPED_TEST(MultiInstance, TwoInstancesCountEveryConcurrentAnswerOnce) {
    // Same data directory, so both sign access tokens with the same key, and one database.
    running_server first(this->engine.dir.path(), 7, this->engine.database());
    running_server second(this->engine.dir.path(), 7, this->engine.database());

    // The sequential result: one student giving all the answers one after another.
    const auto reference_token = first.access_token(first.register_and_login("reference"));
    {
        auto client = patient_client(first);
        for (int i = 0; i < 2 * k_answers_per_instance; ++i) ASSERT_TRUE(answer(*client, reference_token));
    }
    const double expected = progression(first, reference_token);
    ASSERT_GT(expected, 0.0);

    std::vector<std::string> tokens(k_students);
    std::atomic<int> setup_failures = 0;
    {
        std::vector<std::jthread> registrars;
        for (int r = 0; r < 8; ++r) {
            registrars.emplace_back([&, r] {
                for (int s = r; s < k_students; s += 8) {
                    try {
                        const auto& via = s % 2 == 0 ? first : second;
                        tokens[static_cast<std::size_t>(s)] =
                            via.access_token(via.register_and_login("student" + std::to_string(s)));
                    } catch (const std::exception&) {
                        ++setup_failures;
                    }
                }
            });
        }
    }
    ASSERT_EQ(setup_failures, 0);

    // Each student answers through both instances at the same moment.
    std::atomic<int> refused = 0;
    {
        std::vector<std::jthread> clients;
        for (int s = 0; s < k_students; ++s) {
            for (const running_server* via : {&first, &second}) {
                clients.emplace_back([&, s, via] {
                    auto client = patient_client(*via);
                    for (int i = 0; i < k_answers_per_instance; ++i) {
                        if (!answer(*client, tokens[static_cast<std::size_t>(s)])) ++refused;
                    }
                });
            }
        }
    }
    EXPECT_EQ(refused, 0);
    int wrong = 0;
    for (int s = 0; s < k_students; ++s) {
        const auto& via = s % 2 == 0 ? second : first;
        if (progression(via, tokens[static_cast<std::size_t>(s)]) != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "students whose progression differs from " << expected;
}

}  // namespace
}  // namespace quorvix::server

// Exactly once against the real quorvix-server, on both storage engines: answers to a grading's reports are lost on
// the way back (the connection is cut after the server has committed the write), the results wait in the outbox, and
// sending them again with their Idempotency-Keys leaves the student's progression and history as if every report had
// gone through the first time.

#include "support/certificates.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"
#include "test_engines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>

namespace quorvix {
namespace {

using namespace test::matchers;

using json = nlohmann::json;
using server::testing::engine_names;
using server::testing::engine_test;
using server::testing::engines;

const std::string update_path = "/students/skills/Powers/performance";
const std::string log_path = "/students/skills/Powers/log";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename Engine>
class OutboxAgainstServer : public engine_test<Engine> {};

TYPED_TEST_SUITE(OutboxAgainstServer, engines, engine_names);

TYPED_TEST(OutboxAgainstServer, ReportsWhoseAnswersWereLostAreCountedOnceWhenSentAgain) {
    // The app reads the token's expiry with the real clock, so the server keeps the real time too.
    server::testing::running_server real(this->engine.dir.path(), 7, [this](server::server_options& options) {
        options.database = this->engine.database();
        options.clock = now_seconds;
    });
    const auto refresh = real.register_and_login("ada");
    const auto reference = real.access_token(real.register_and_login("bob"));

    // Between the app and the server: a TLS proxy that forwards every report and, when told to, lets the server
    // answer but cuts the app's connection instead of passing the answer on.
    test::certificates certs;
    test::fake_service proxy(certs);
    std::set<std::string> lose;  // Idempotency-Keys whose next answer is lost
    std::mutex lose_mutex;
    std::atomic<int> lost = 0;
    auto forward = [&](const test::recorded_request& r) {
        auto upstream = real.client();
        httplib::Headers headers;
        for (const char* name : {"Authorization", "Idempotency-Key"}) {
            if (auto value = r.header(name)) headers.emplace(name, *value);
        }
        auto answer = r.method == "PATCH" ? upstream->Patch(r.target, headers, r.body, "application/json")
                                          : upstream->Post(r.target, headers, r.body, "text/plain");
        if (!answer) return test::reply{.status = 502, .body = "upstream failed", .content_type = "text/plain"};
        test::reply out{
            .status = answer->status, .body = answer->body, .content_type = answer->get_header_value("Content-Type")};
        const std::scoped_lock lock(lose_mutex);
        if (lose.erase(r.header("Idempotency-Key").value_or("")) == 1) {
            ++lost;
            out.end = test::ending::no_answer;
        }
        return out;
    };
    proxy.on("PATCH", update_path, forward);
    proxy.on("POST", log_path, forward);

    test::temp_dir dir;
    test::write_file(dir.path() / "refresh.txt", refresh);
    test::write_file(dir.path() / "jwt.txt", real.access_token(refresh));
    test::command_caller app({proxy.base_url(), proxy.base_url(), certs.ca_file});
    const std::vector<bool> verdicts = {true, false, true, true, false};
    json results = json::array();
    for (bool correct : verdicts) results.push_back({{"topic", "Powers"}, {"correct", correct}});
    const json grade = {{"app_data_dir", dir.str()}, {"results", results}, {"assessment_id", "a1"}};
    const json retry = {{"app_data_dir", dir.str()}};

    lose = {"a1-3"};
    auto first = app.call("grade_assessment", grade);
    ASSERT_THAT(first, HasValue());
    ASSERT_EQ((*first)["outcome"], "kept") << first->dump();
    lose = {"a1-log"};
    auto second = app.call("handle_send_outbox", retry);
    ASSERT_THAT(second, HasValue());
    ASSERT_EQ((*second)[0]["outcome"], "kept") << second->dump();
    auto third = app.call("handle_send_outbox", retry);
    ASSERT_THAT(third, HasValue());
    EXPECT_EQ(*third, json::parse(R"([{"id":"a1","outcome":"sent"}])"));
    EXPECT_EQ(lost, 2);
    // The two lost answers were committed, then sent again: eight reports reached the server for six writes.
    EXPECT_EQ(proxy.requests_to("PATCH", update_path).size(), 6u);
    EXPECT_EQ(proxy.requests_to("POST", log_path).size(), 2u);

    // The same answers given once each, straight to the server, by another student.
    auto direct = real.client();
    for (bool correct : verdicts) {
        ASSERT_EQ(direct
                      ->Patch(update_path, server::testing::bearer(reference), json{{"correct", correct}}.dump(),
                              "application/json")
                      ->status,
                  200);
    }
    ASSERT_EQ(direct->Post(log_path, server::testing::bearer(reference), "", "text/plain")->status, 201);

    const auto ada = server::testing::bearer(real.access_token(refresh));
    const auto skills = server::testing::body_json(direct->Get("/students/skills/", ada));
    const auto expected =
        server::testing::body_json(direct->Get("/students/skills/", server::testing::bearer(reference)));
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_DOUBLE_EQ(skills[0]["progression"].get<double>(), expected[0]["progression"].get<double>());
    const auto history = server::testing::body_json(direct->Get("/students/skills/Powers/history", ada));
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_DOUBLE_EQ(history[0]["progression"].get<double>(), expected[0]["progression"].get<double>());
}

}  // namespace
}  // namespace quorvix

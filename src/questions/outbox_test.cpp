// The outbox as the page reaches it: a grading that cannot reach the knowledge-tracing service keeps its results in
// "outbox.json" and they are sent again later (after the next request that succeeds, and on "Try again"), each report
// with the Idempotency-Key it had the first time, and only ever under the account they belong to.

#include "support/certificates.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvix {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::ending;
using test::reply;

const std::string update_path = "/students/skills/Algebra/performance";
const std::string log_path = "/students/skills/Algebra/log";

// Runs the jobs the command table starts in the background on threads the test joins, so it can wait for them.
class background_jobs {
  public:
    ~background_jobs() { join(); }
    [[nodiscard]] bridge::executor executor() {
        return [this](std::move_only_function<void()> job) {
            const std::scoped_lock lock(m_mutex);
            m_threads.emplace_back(std::move(job));
        };
    }
    // Waits for every job started so far; returns how many there were.
    std::size_t join() {
        std::vector<std::thread> threads;
        {
            const std::scoped_lock lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
        return threads.size();
    }

  private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

json results(std::initializer_list<bool> verdicts, const std::string& topic = "Algebra") {
    json list = json::array();
    for (bool correct : verdicts) list.push_back({{"topic", topic}, {"correct", correct}});
    return list;
}

// A data directory signed in as the account whose access token names `subject`.
void sign_in(const test::temp_dir& dir, const std::string& subject, long long exp = 4102444800) {
    test::write_file(dir.path() / "refresh.txt", "refresh-" + subject);
    test::write_file(dir.path() / "jwt.txt",
                     test::make_jwt_with_payload(R"({"exp":)" + std::to_string(exp) + R"(,"sub":")" + subject + "\"}"));
}

// The outbox file as JSON; null when there is none.
json outbox_in(const test::temp_dir& dir) {
    const auto file = dir.path() / "outbox.json";
    if (!fs::exists(file)) return nullptr;
    return json::parse(test::read_file(file));
}

std::vector<std::string> keys_of(const std::vector<test::recorded_request>& requests) {
    std::vector<std::string> keys;
    for (const auto& r : requests) keys.push_back(r.header("Idempotency-Key").value_or("(none)"));
    return keys;
}

json grading(const test::temp_dir& dir, json results_list, std::optional<std::string> id) {
    json args = {{"app_data_dir", dir.str()}, {"results", std::move(results_list)}};
    if (id) args["assessment_id"] = *id;
    return args;
}

struct failure_case {
    const char* name;
    // Scripts the service; the data directory is signed in as "student" with a token that is still valid.
    std::function<void(test::fake_service&, test::temp_dir&)> prepare;
    bool reachable = true;  // false: nothing listens where the service should be
    bool named = true;      // whether the page names the assessment
    // What the page is told: kept (resolved with the reason when named, rejected with it otherwise) or refused.
    bool kept = true;
    std::size_t sent = 0;  // reports the service took before it failed, as the kept entry counts them
    std::string error;     // the reason, exactly or (ending in "…") its start
};

TEST(Outbox, EachFailureIsKeptOrShownAsTheTableSays) {
    const std::vector<failure_case> cases = {
        {.name = "refused connection", .prepare = {}, .reachable = false, .error = "Failed to update knowledge: …"},
        {.name = "refused connection, assessment not named",
         .prepare = {},
         .reachable = false,
         .named = false,
         .error = "Failed to update knowledge: …"},
        {.name = "503 on the third answer",
         .prepare =
             [](test::fake_service& s, test::temp_dir&) {
                 auto count = std::make_shared<std::atomic<int>>(0);
                 s.on("PATCH", update_path, [count](const test::recorded_request&) {
                     if (++*count < 3) return reply{.body = "{}"};
                     return reply{.status = 503, .body = "busy", .content_type = "text/plain"};
                 });
             },
         .sent = 2,
         .error = "Failed to update knowledge: API error 503 Service Unavailable: busy"},
        {.name = "400 on the first answer",
         .prepare =
             [](test::fake_service& s, test::temp_dir&) {
                 s.on("PATCH", update_path, reply{.status = 400, .body = R"({"detail":"no"})"});
             },
         .kept = false,
         .error = R"(Failed to update knowledge: API error 400 Bad Request: {"detail":"no"})"},
        {.name = "stall: the log is never answered and its connection cut",
         .prepare =
             [](test::fake_service& s, test::temp_dir&) {
                 s.on("PATCH", update_path, reply{.body = "{}"});
                 s.on("POST", log_path, reply{.delay = std::chrono::milliseconds(300), .end = ending::no_answer});
             },
         .sent = 5,
         .error = "Failed to log progress: …"},
        {.name = "no token: the exchange cannot reach the service",
         .prepare = [](test::fake_service&, test::temp_dir& dir) { sign_in(dir, "student", 1); },
         .reachable = false,
         .error = "Post error: Failed to request a JWT Token: …"},
    };
    test::certificates certs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        sign_in(dir, "student");
        auto service = std::make_unique<test::fake_service>(certs);
        service->on("PATCH", update_path, reply{.body = "{}"});
        service->on("POST", log_path, reply{.body = "{}"});
        if (c.prepare) c.prepare(*service, dir);
        const std::string url = service->base_url();
        if (!c.reachable) service.reset();  // its port now refuses connections
        test::command_caller app({url, url, certs.ca_file});

        auto graded = app.call("grade_assessment", grading(dir, results({true, true, false, true, true}),
                                                           c.named ? std::optional<std::string>("a1") : std::nullopt));

        std::string error;
        if (c.kept && c.named) {
            ASSERT_THAT(graded, HasValue());
            ASSERT_EQ((*graded)["outcome"], "kept") << graded->dump();
            error = (*graded)["error"].get<std::string>();
        } else {
            ASSERT_THAT(graded, HasError());
            error = graded.error();
        }
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        const auto kept = outbox_in(dir);
        if (!c.kept) {
            EXPECT_EQ(kept, nullptr) << "a refused report is not kept";
            continue;
        }
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(kept["entries"].size(), 1u);
        const auto& entry = kept["entries"][0];
        if (c.named) EXPECT_EQ(entry["id"], "a1");
        EXPECT_EQ(entry["account"], "sub:student");
        EXPECT_EQ(nlohmann::json::parse(entry["results"].dump()),
                  nlohmann::json::parse(results({true, true, false, true, true}).dump()));
        EXPECT_EQ(entry["sent"], c.sent);
        EXPECT_EQ(fs::status(dir.path() / "outbox.json").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

class OutboxRetry : public ::testing::Test {
  protected:
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    test::temp_dir m_dir;
    background_jobs m_background;
    test::command_caller m_app{{m_service.base_url(), m_service.base_url(), m_certs.ca_file}, m_background.executor()};
    std::atomic<bool> m_down = true;

    void SetUp() override {
        sign_in(m_dir, "student");
        // While "down", every answer is 503 from the second one on; the log always succeeds once reached.
        auto count = std::make_shared<std::atomic<int>>(0);
        m_service.on("PATCH", update_path, [this, count](const test::recorded_request&) {
            if (m_down && ++*count > 1) return reply{.status = 503, .body = "down", .content_type = "text/plain"};
            return reply{.body = "{}"};
        });
        m_service.on("PATCH", "/students/skills/Refused/performance",
                     reply{.status = 400, .body = "no", .content_type = "text/plain"});
        m_service.on("POST", log_path, reply{.body = "{}"});
        m_service.on("POST", "/students/skills/Refused/log", reply{.body = "{}"});
        m_service.on("GET", "/accounts/fetch", reply{.body = R"({"first_name":"A","last_name":"B","username":"c"})"});
    }

    json args() const { return {{"app_data_dir", m_dir.str()}}; }
};

TEST_F(OutboxRetry, TheNextRequestThatSucceedsSendsWhatWasLeftWithTheSameKeysAndNothingTwice) {
    auto graded = m_app.call("grade_assessment", grading(m_dir, results({true, false, true}), "a1"));
    ASSERT_THAT(graded, HasValue());
    ASSERT_EQ((*graded)["outcome"], "kept");
    EXPECT_EQ(outbox_in(m_dir)["entries"][0]["sent"], 1);
    // The kept results stay while the service is still failing, and nothing runs after a failed command.
    m_background.join();

    m_down = false;
    ASSERT_THAT(m_app.call("get_account_details", args()), HasValue());
    EXPECT_EQ(m_background.join(), 1u);
    EXPECT_EQ(outbox_in(m_dir), nullptr);
    EXPECT_EQ(keys_of(m_service.requests_to("PATCH", update_path)),
              (std::vector<std::string>{"a1-1", "a1-2", "a1-2", "a1-3"}));
    EXPECT_EQ(keys_of(m_service.requests_to("POST", log_path)), std::vector<std::string>{"a1-log"});
    std::vector<std::string> bodies;
    for (const auto& r : m_service.requests_to("PATCH", update_path)) bodies.push_back(r.body);
    EXPECT_EQ(bodies[3], R"({"correct":true})");

    // With nothing kept, a request that succeeds sends nothing.
    ASSERT_THAT(m_app.call("get_account_details", args()), HasValue());
    m_background.join();
    EXPECT_EQ(m_service.requests_to("PATCH", update_path).size(), 4u);
}

TEST_F(OutboxRetry, TryAgainSendsTheKeptAssessmentsOldestFirstAndDropsARefusedOne) {
    ASSERT_EQ(m_app.call("grade_assessment", grading(m_dir, results({true, true}), "a1")).value()["outcome"], "kept");
    // The older entry is tried first; the service still failing, the new one waits with the same reason.
    auto second = m_app.call("grade_assessment", grading(m_dir, results({false}, "Refused"), "a2"));
    ASSERT_THAT(second, HasValue());
    EXPECT_EQ((*second)["outcome"], "kept");
    EXPECT_EQ((*second)["error"], "Failed to update knowledge: API error 503 Service Unavailable: down");
    EXPECT_TRUE(m_service.requests_to("PATCH", "/students/skills/Refused/performance").empty());
    EXPECT_EQ(outbox_in(m_dir)["entries"].size(), 2u);

    m_down = false;
    auto again = m_app.call("handle_send_outbox", args());
    ASSERT_THAT(again, HasValue());
    EXPECT_EQ(*again, json::parse(R"([{"id":"a1","outcome":"sent"},{"id":"a2","outcome":"failed",)"
                                  R"("error":"Failed to update knowledge: API error 400 Bad Request: no"}])"));
    EXPECT_EQ(outbox_in(m_dir), nullptr) << "sent and refused entries are both done with";
    // a1-2 was answered 503 by the first grading and again by the second, then taken.
    EXPECT_EQ(keys_of(m_service.requests_to("PATCH", update_path)),
              (std::vector<std::string>{"a1-1", "a1-2", "a1-2", "a1-2"}));
    EXPECT_EQ(m_app.call("handle_send_outbox", args()).value(), json::array());
}

TEST_F(OutboxRetry, EntriesOfOneAccountAreNeverSentUnderAnother) {
    ASSERT_EQ(m_app.call("grade_assessment", grading(m_dir, results({true, true}), "a1")).value()["outcome"], "kept");
    m_down = false;
    // Signing out asks nothing and keeps the entry.
    ASSERT_THAT(m_app.call("handle_sign_out", args()), HasValue());
    EXPECT_EQ(outbox_in(m_dir)["entries"][0]["account"], "sub:student");

    sign_in(m_dir, "someone-else");
    const auto before = m_service.requests_to("PATCH", update_path).size();
    const auto all_before = m_service.requests().size();
    EXPECT_EQ(m_app.call("handle_send_outbox", args()).value(), json::array());
    ASSERT_THAT(m_app.call("get_account_details", args()), HasValue());
    m_background.join();
    // Their own grading sends only their own results, and the other account's entry stays.
    EXPECT_EQ(m_app.call("grade_assessment", grading(m_dir, results({false}), "b1")).value(), nullptr);
    EXPECT_EQ(keys_of(m_service.requests_to("PATCH", update_path)).back(), "b1-1");
    EXPECT_EQ(m_service.requests_to("PATCH", update_path).size(), before + 1);
    const auto requests = m_service.requests();
    for (auto r = requests.begin() + static_cast<std::ptrdiff_t>(all_before); r != requests.end(); ++r) {
        EXPECT_NE(r->header("Idempotency-Key").value_or("").substr(0, 3), "a1-") << r->target;
    }
    EXPECT_EQ(outbox_in(m_dir)["entries"].size(), 1u);

    sign_in(m_dir, "student");
    EXPECT_EQ(m_app.call("handle_send_outbox", args()).value(), json::parse(R"([{"id":"a1","outcome":"sent"}])"));
    EXPECT_EQ(outbox_in(m_dir), nullptr);
}

TEST(OutboxCommand, RefusesAnAssessmentIdThatIsNotOneToken) {
    test::certificates certs;
    test::fake_service service(certs);
    test::temp_dir dir;
    sign_in(dir, "student");
    test::command_caller app({service.base_url(), service.base_url(), certs.ca_file});
    for (const std::string& id : std::vector<std::string>{"", "a b", "a\r\nX-Other: 1", std::string(65, 'a')}) {
        EXPECT_THAT(app.call("grade_assessment", grading(dir, results({true}), id)),
                    ErrorStartsWith("The assessment id must be"));
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(outbox_in(dir), nullptr);
}

}  // namespace
}  // namespace quorvix

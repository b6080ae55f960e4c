// The topic, question and assessment commands as the page reaches them: a JSON message through the dispatcher built
// from the real command table, requests to a fake question and knowledge service, and the settings file on disk.

#include "auth/startup.hpp"
#include "support/certificates.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace quorvix {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::ending;
using test::reply;

// Drives the commands by name through m_commands against one fake service, with m_dir as the
// signed-in data directory and m_signed_out as one without a token. Every test follows the same
// path: register the service's answers, call a command with a JSON object, then compare both the
// reply and the requests the service recorded. The recorded requests matter as much as the reply,
// since several rules here are about what must not be sent.
class QuestionCommands : public test::signed_in_commands {
  protected:
    test::temp_dir m_signed_out;  // no token files at all

    bridge::reply call(const std::string& name, json args) { return m_commands.call(name, std::move(args)); }

    // Takes the arguments by value and sets app_data_dir on the copy, so the same topic object can
    // be passed to several calls. It always points at the signed-in directory; a test that needs
    // another directory has to build its JSON itself.
    [[nodiscard]] json args(json more = json::object()) const {
        more["app_data_dir"] = m_dir.str();
        return more;
    }

    // Builds the `results` argument in the order given and keeps repeated topics as separate
    // entries. The grading tests depend on both, because they check one report per entry in list
    // order.
    [[nodiscard]] static json results(const std::vector<std::pair<std::string, bool>>& verdicts) {
        json list = json::array();
        for (const auto& [topic, correct] : verdicts) list.push_back({{"topic", topic}, {"correct", correct}});
        return list;
    }

    // Accepts performance updates for both topics but a log only for Algebra, which is the first
    // topic in each grading that uses these answers. A test that puts Geometry first would need a
    // log answer of its own.
    void answer_reports() {
        m_service.on("PATCH", "/students/skills/Algebra/performance", reply{.body = "{}"});
        m_service.on("PATCH", "/students/skills/Geometry/performance", reply{.body = "{}"});
        m_service.on("POST", "/students/skills/Algebra/log", reply{.body = "{}"});
    }

    // Flattens each recorded request to "METHOD target body", so that order and content can be
    // compared in one step. A request with an empty body keeps the separating space, which is why
    // the expected log line ends in "/log ".
    [[nodiscard]] std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : m_service.requests()) out.push_back(r.method + " " + r.target + " " + r.body);
        return out;
    }
};

// "Fractions" is sent twice and out of alphabetical order, so sorting or removing duplicates
// anywhere on the way would fail the comparison.
TEST_F(QuestionCommands, TopicsArriveAsTheServiceSentThem) {
    m_service.on("GET", "/modules", reply{.body = R"(["Fractions","Algebra","Fractions"])"});
    auto topics = call("handle_fetch_topics", args());
    ASSERT_THAT(topics, HasValue());
    EXPECT_EQ(*topics, json::parse(R"(["Fractions","Algebra","Fractions"])"));
    ASSERT_EQ(m_service.requests().size(), 1u);
    EXPECT_EQ(m_service.requests()[0].header("Authorization"), "Bearer " + m_jwt);

    // Registering the same route again replaces its answer, so the second call sees an empty list.
    // That is a success with an empty array, not an error.
    m_service.on("GET", "/modules", reply{.body = "[]"});
    EXPECT_EQ(call("handle_fetch_topics", args()).value(), json::array());
}

TEST_F(QuestionCommands, TokenFailureReachesThePageUnchangedAndNothingIsSent) {
    // The expected text comes from the token function itself, run on the same directory, so this
    // test pins that the text passes through unchanged and not how it is worded.
    const std::string token_error = auth::fetch_jwt_token(m_endpoints, m_signed_out.str()).error();
    const json topic_args = {{"app_data_dir", m_signed_out.str()}, {"topic", "Algebra"}, {"amount", 5u}};
    // The last two calls differ only in their results. The empty list must also give the token
    // error, which shows that the token is obtained before the list is checked for being empty.
    const std::vector<std::pair<std::string, json>> calls = {
        {"handle_fetch_topics", {{"app_data_dir", m_signed_out.str()}}},
        {"handle_generate_questions", topic_args},
        {"generate_assessment", topic_args},
        {"grade_assessment", {{"app_data_dir", m_signed_out.str()}, {"results", results({{"Algebra", true}})}}},
        {"grade_assessment", {{"app_data_dir", m_signed_out.str()}, {"results", json::array()}}},
    };
    for (const auto& [name, arguments] : calls) {
        auto r = call(name, arguments);
        ASSERT_THAT(r, HasError()) << name;
        EXPECT_EQ(r.error(), token_error) << name;
    }
    EXPECT_TRUE(m_service.requests().empty());
    EXPECT_FALSE(fs::exists(m_signed_out.path() / "conf.json")) << "the setting is read only after the token";
}

TEST_F(QuestionCommands, QuestionModeChoosesTheEndpointAndPairsKeepOnlyTheirTwoKeys) {
    // "difficulty" stands for a member the pair does not know; it has to be gone from the reply in
    // both modes.
    const std::string body = R"([{"question":"2+2","answer":"4","difficulty":1}])";
    m_service.on("GET", "/generate/Linear Equations", reply{.body = body});
    m_service.on("GET", "/generate_word/Linear Equations", reply{.body = body});
    const json expected = json::parse(R"([{"question":"2+2","answer":"4"}])");
    const json topic = {{"topic", "Linear Equations"}, {"amount", 5u}};

    EXPECT_EQ(call("handle_generate_questions", args(topic)).value(), expected);
    EXPECT_EQ(call("generate_assessment", args(topic)).value(), expected);
    // The file is written between calls on the same dispatcher, so the switch from /generate to
    // /generate_word also shows that the mode is read for each call and not remembered from the
    // first.
    test::write_file(m_dir.path() / "conf.json", R"({"ai":true})");
    EXPECT_EQ(call("handle_generate_questions", args(topic)).value(), expected);
    EXPECT_EQ(call("generate_assessment", args(topic)).value(), expected);

    auto requests = m_service.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Answers are registered under the decoded path, while the recorded target is the raw one. The
    // space in the topic must therefore appear as %20, followed by the amount as a query
    // parameter.
    EXPECT_EQ(requests[0].target, "/generate/Linear%20Equations?amount=5");
    EXPECT_EQ(requests[1].target, "/generate/Linear%20Equations?amount=5");
    EXPECT_EQ(requests[2].target, "/generate_word/Linear%20Equations?amount=5");
    EXPECT_EQ(requests[3].target, "/generate_word/Linear%20Equations?amount=5");
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer " + m_jwt);
}

TEST_F(QuestionCommands, TheOptionalMembersReachThePageOnlyWhenSentAndAfterTheAnswer) {
    // Written as the page receives it: the reply's exact bytes, not a comparison of parsed values.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"answer":"4","question":"2+2","difficulty":1}])", R"([{"question":"2+2","answer":"4"}])"},
        {R"([{"key":{"units":["kg"],"places":1,"value":"63.2","kind":"decimal","note":"x"},"solution":["s1","s2"],)"
         R"("hint":"h","answer":"63.2","question":"q"},{"question":"2+2","answer":"4"}])",
         R"([{"question":"q","answer":"63.2","hint":"h","solution":["s1","s2"],)"
         R"("key":{"kind":"decimal","value":"63.2","places":1,"units":["kg"]}},{"question":"2+2","answer":"4"}])"},
    };
    const json topic = {{"topic", "Algebra"}, {"amount", 5u}};
    // Both cases send members in a different order from the one expected back, for instance
    // "answer" before "question", and include unknown ones ("difficulty", "note") that must
    // vanish. In the second case the plain pair comes back with two members only, so absent
    // optional members are left out and not written as null.
    for (const auto& [sent, written] : cases) {
        m_service.on("GET", "/generate/Algebra", reply{.body = sent});
        for (const char* name : {"handle_generate_questions", "generate_assessment"}) {
            auto r = call(name, args(topic));
            ASSERT_THAT(r, HasValue()) << name;
            // The reply is an ordered JSON value, so dump() writes members in the order the
            // command produced them and the string comparison checks that order too.
            EXPECT_EQ(r->dump(), written) << name;
        }
    }
    // A key that is present must be complete: with "kind" but no "value", the whole answer is
    // refused, although the question and answer beside it are usable.
    m_service.on("GET", "/generate/Algebra",
                 reply{.body = R"([{"question":"q","answer":"4","key":{"kind":"integer"}}])"});
    EXPECT_THAT(call("generate_assessment", args(topic)),
                ErrorStartsWith("Failed to generate questions: JSON decode error: missing field `value`"));
}

// Both commands meet the same 503, so the only difference between the two texts is the prefix. The
// service's own body, "busy", is carried at the end of each.
TEST_F(QuestionCommands, OnlyTheAssessmentPrefixesAGenerationFailure) {
    m_service.on("GET", "/generate/Algebra", reply{.status = 503, .body = "busy", .content_type = "text/plain"});
    const json topic = {{"topic", "Algebra"}, {"amount", 5u}};
    EXPECT_EQ(call("handle_generate_questions", args(topic)).error(), "API returned 503 Service Unavailable: busy");
    EXPECT_EQ(call("generate_assessment", args(topic)).error(),
              "Failed to generate questions: API returned 503 Service Unavailable: busy");
}

TEST_F(QuestionCommands, AnUnreadableSettingStopsBothBeforeTheService) {
    // The string "true" is not accepted in place of the boolean, and the failure must not fall
    // back to a default mode: neither command may send a request.
    test::write_file(m_dir.path() / "conf.json", R"({"ai":"true"})");
    const json topic = {{"topic", "Algebra"}, {"amount", 5u}};
    for (const char* name : {"handle_generate_questions", "generate_assessment"}) {
        auto r = call(name, args(topic));
        ASSERT_THAT(r, ErrorStartsWith("Failed to parse conf.json: ")) << name;
    }
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(QuestionCommands, AmountsReachTheQueryAndANegativeAssessmentAmountIsRefused) {
    // The two amounts are the ends of the accepted assessment range: 0 is still sent to the
    // service and not answered locally, and 2147483647 is the largest value of the 32-bit
    // parameter.
    m_service.on("GET", "/generate/Algebra", reply{.body = "[]"});
    EXPECT_EQ(call("handle_generate_questions", args({{"topic", "Algebra"}, {"amount", 0u}})).value(), json::array());
    EXPECT_EQ(call("generate_assessment", args({{"topic", "Algebra"}, {"amount", 2147483647u}})).value(),
              json::array());
    auto requests = m_service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/generate/Algebra?amount=0");
    EXPECT_EQ(requests[1].target, "/generate/Algebra?amount=2147483647");

    // Removing the file first ties the last check to the negative call alone, whatever the earlier
    // calls left in the directory. The request count staying at 2 shows likewise that the refusal
    // comes before the service is contacted.
    fs::remove(m_dir.path() / "conf.json");
    auto negative = call("generate_assessment", args({{"topic", "Algebra"}, {"amount", -1}}));
    ASSERT_THAT(negative, HasError());
    EXPECT_EQ(negative.error(), "invalid args `amount` for command `generate_assessment`: amount must not be negative");
    EXPECT_EQ(m_service.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(m_dir.path() / "conf.json"));
}

TEST_F(QuestionCommands, GradingReportsEachResultInOrderThenLogsTheFirstTopicOnce) {
    // Five results give six requests: five updates, with equal neighbours neither merged nor
    // skipped, and then a single log with an empty body.
    answer_reports();
    auto graded = call("grade_assessment", args({{"results", results({{"Algebra", true},
                                                                      {"Algebra", false},
                                                                      {"Algebra", true},
                                                                      {"Algebra", true},
                                                                      {"Algebra", false}})}}));
    ASSERT_THAT(graded, HasValue());
    // Without an assessment_id, a grading that the service took in full reaches the page as null.
    EXPECT_EQ(*graded, nullptr);
    const std::string update = "PATCH /students/skills/Algebra/performance ";
    EXPECT_EQ(seen(),
              (std::vector<std::string>{update + R"({"correct":true})", update + R"({"correct":false})",
                                        update + R"({"correct":true})", update + R"({"correct":true})",
                                        update + R"({"correct":false})", "POST /students/skills/Algebra/log "}));
    for (const auto& r : m_service.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + m_jwt);
}

// Geometry's verdict is reported like the others, but the progress entry names only the topic of
// the first result, so three results lead to four requests and no log for Geometry.
TEST_F(QuestionCommands, GradingTwoTopicsLogsOnlyTheFirst) {
    answer_reports();
    auto graded = call("grade_assessment",
                       args({{"results", results({{"Algebra", true}, {"Algebra", false}, {"Geometry", false}})}}));
    ASSERT_THAT(graded, HasValue());
    EXPECT_EQ(seen(), (std::vector<std::string>{"PATCH /students/skills/Algebra/performance {\"correct\":true}",
                                                "PATCH /students/skills/Algebra/performance {\"correct\":false}",
                                                "PATCH /students/skills/Geometry/performance {\"correct\":false}",
                                                "POST /students/skills/Algebra/log "}));
}

TEST_F(QuestionCommands, GradingStopsAtTheFirstUpdateThatFails) {
    // Runs the same failure in two forms: the third update is answered with a 500, or the
    // connection ends without an answer. Both must stop the grading at the same point.
    for (ending third : {ending::complete, ending::no_answer}) {
        // Declared before the service because the handler holds a reference to it and must not
        // outlive it. Being atomic, it counts correctly whichever thread the handler runs on.
        std::atomic<int> updates = 0;
        test::fake_service service(m_certs);
        service.on("PATCH", "/students/skills/Algebra/performance", [&](const test::recorded_request&) {
            // Only the third update fails; a fourth or fifth would be accepted. The final count of
            // 3 therefore proves that grading stopped, and not merely that later updates failed as
            // well.
            if (++updates != 3) return reply{.body = "{}"};
            return reply{.status = 500, .body = "boom", .content_type = "text/plain", .end = third};
        });
        service.on("POST", "/students/skills/Algebra/log", reply{.body = "{}"});
        // Each round has its own service, so the dispatcher has to be built for that service's
        // address instead of using the fixture's.
        test::command_caller commands({service.base_url(), service.base_url(), m_certs.ca_file});
        // A data directory of its own, so the first round's kept results do not go out before the second's.
        test::temp_dir dir;
        // The stored access token is what makes the new directory count as signed in; without it
        // the command would end at the token step.
        test::write_file(dir.path() / "jwt.txt", m_jwt);
        auto graded = commands.call("grade_assessment", json{{"app_data_dir", dir.str()},
                                                             {"results", results({{"Algebra", true},
                                                                                  {"Algebra", true},
                                                                                  {"Algebra", false},
                                                                                  {"Algebra", true},
                                                                                  {"Algebra", true}})}});

        ASSERT_THAT(graded, HasError());
        // Only an answered failure has a text that can be compared whole. When no answer arrives,
        // the rest of the message comes from the transport, so just the prefix is checked.
        if (third == ending::complete) {
            EXPECT_EQ(graded.error(), "Failed to update knowledge: API error 500 Internal Server Error: boom");
        } else {
            EXPECT_THAT(graded, ErrorStartsWith("Failed to update knowledge: "));
        }
        EXPECT_EQ(service.requests_to("PATCH", "/students/skills/Algebra/performance").size(), 3u);
        EXPECT_TRUE(service.requests_to("POST", "/students/skills/Algebra/log").empty());
    }
}

TEST_F(QuestionCommands, AFailedLogLeavesTheUpdatesReported) {
    answer_reports();
    const json five =
        results({{"Algebra", true}, {"Algebra", true}, {"Algebra", true}, {"Algebra", true}, {"Algebra", true}});
    // Replaces the log answer set by answer_reports while the updates keep succeeding, so the
    // first grading gets through its five updates and fails at the last step.
    m_service.on("POST", "/students/skills/Algebra/log",
                 reply{.status = 500, .body = "boom", .content_type = "text/plain"});
    EXPECT_EQ(call("grade_assessment", args({{"results", five}})).error(),
              "Failed to log progress: API error 500 Internal Server Error: boom");
    m_service.on("POST", "/students/skills/Algebra/log", reply{.end = ending::no_answer});
    auto closed = call("grade_assessment", args({{"results", five}}));
    ASSERT_THAT(closed, ErrorStartsWith("Failed to log progress: "));
    // The first grading's results wait in the outbox with only the log left; the second grading tries that first
    // and, with the service still failing, keeps its own results unsent behind it.
    EXPECT_EQ(m_service.requests_to("PATCH", "/students/skills/Algebra/performance").size(), 5u);
    // One log request belongs to the first grading and the other to the retry of its kept entry.
    // The second grading adds no update and no log of its own, which leaves 5 updates and 2 logs
    // in total.
    EXPECT_EQ(m_service.requests_to("POST", "/students/skills/Algebra/log").size(), 2u);
}

// The directory is signed in, so the token step passes and the error is the one for the empty
// list, raised before any report or log goes out.
TEST_F(QuestionCommands, GradingNothingFailsWithoutSendingAnything) {
    EXPECT_EQ(call("grade_assessment", args({{"results", json::array()}})).error(), "No results to grade");
    EXPECT_TRUE(m_service.requests().empty());
}

}  // namespace
}  // namespace quorvix

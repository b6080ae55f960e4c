/*
 * Drives the question client against a fake service to pin down its requests, its decoded lists
 * and its exact error texts. Tests register a reply, call the client and compare the outcome;
 * those about request shape read the recorded requests instead. The two calls are held to
 * different rules: topic errors come without a prefix for transport or decoding faults, while
 * generation errors name the stage that failed and, for decoding faults, quote the body.
 */
#include "services/questions.hpp"

#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quorvix::services {
namespace {

using namespace test::matchers;

using structs::QuestionPair;
using test::ending;
using test::reply;

class QuestionsClient : public ::testing::Test {
  protected:
    // Declaration order matters: the service is built from the certificates, and the endpoints
    // from both.
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    // Here the fake service takes the second address, the question service's; a call sent to the
    // first would not reach it.
    endpoints m_endpoints{"https://127.0.0.1:9", m_service.base_url(), m_certs.ca_file};
    const std::string m_token = "tok.en-123";

    // Answers every question request, whatever its topic, with `answer`.
    void answer_questions(const reply& answer) {
        // Registered under both paths, so a test can pass either value of `ai`. The topic has to
        // be Algebra for these replies to match.
        m_service.on("GET", "/generate/Algebra", answer);
        m_service.on("GET", "/generate_word/Algebra", answer);
    }
};

TEST_F(QuestionsClient, TopicsAreReadFromModulesWithTheBearerInTheServicesOrder) {
    m_service.on("GET", "/modules", reply{.body = R"(["Fractions","Algebra","Fractions"])"});

    auto topics = get_topics(m_endpoints, m_token);

    ASSERT_THAT(topics, HasValue());
    EXPECT_EQ(*topics, (std::vector<std::string>{"Fractions", "Algebra", "Fractions"}));
    auto seen = m_service.requests();
    // Exactly one request: fetching topics must not cause a second call. The assertion is fatal
    // because seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/modules");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok.en-123");
}

TEST_F(QuestionsClient, TopicBodiesThatAreNotAnArrayOfStringsFailWithoutPrefixOrBody) {
    // Raw bytes are decoded, so a Latin-1 byte is a fault even though the text form would have replaced it.
    for (const char* body : {R"({"detail":"x"})", R"(["a",1])", "", "[\"caf\xE9\"]", R"(["a"] x)"}) {
        m_service.on("GET", "/modules", reply{.body = body});
        auto topics = get_topics(m_endpoints, m_token);
        ASSERT_THAT(topics, HasError()) << body;
        EXPECT_FALSE(topics.error().empty());
        EXPECT_THAT(topics, HasError(Not(StartsWith("API returned"))));
        // An empty string is a substring of any text, so this check could not pass for the empty
        // body.
        if (*body != '\0') {
            EXPECT_THAT(topics, HasError(Not(HasSubstr(body))));
        }
    }
    m_service.on("GET", "/modules", reply{.body = "[]"});
    EXPECT_EQ(get_topics(m_endpoints, m_token).value(), std::vector<std::string>{});
}

TEST_F(QuestionsClient, ErrorStatusesCarryStatusAndBodyText) {
    m_service.on("GET", "/modules", reply{.status = 404, .body = R"({"detail":"missing"})"});
    EXPECT_EQ(get_topics(m_endpoints, m_token).error(), R"(API returned 404 Not Found: {"detail":"missing"})");

    // The answer breaks off inside its body: the status is kept and the partial text is left out
    // of the error.
    m_service.on("GET", "/modules", reply{.status = 500, .body = "partial body", .end = ending::mid_body});
    EXPECT_EQ(get_topics(m_endpoints, m_token).error(), "API returned 500 Internal Server Error: ");

    answer_questions(reply{.status = 503, .body = "busy", .content_type = "text/plain"});
    EXPECT_EQ(generate_questions(m_endpoints, m_token, "Algebra", 5, false).error(),
              "API returned 503 Service Unavailable: busy");

    // The same cut answer through generation must report the status, not "Failed reading body: ",
    // which is kept for success statuses.
    answer_questions(reply{.status = 500, .body = "partial body", .end = ending::mid_body});
    EXPECT_EQ(generate_questions(m_endpoints, m_token, "Algebra", 5, true).error(),
              "API returned 500 Internal Server Error: ");
}

TEST_F(QuestionsClient, QuestionRequestsEncodeTheTopicAsOneSegmentAndTheAmountInDecimal) {
    struct path_case {
        std::string topic;
        std::uint64_t amount;
        bool ai;
        std::string target;
    };
    // The amounts cover zero, the largest signed 32-bit value and the largest unsigned 64-bit
    // value, which would come out wrong if it passed through a narrower or signed type. The
    // characters - . _ ~ need no escaping in a segment.
    const std::vector<path_case> cases = {
        {"Linear Equations", 5, false, "/generate/Linear%20Equations?amount=5"},
        {"Linear Equations", 5, true, "/generate_word/Linear%20Equations?amount=5"},
        {"a/b?c#d", 0, false, "/generate/a%2Fb%3Fc%23d?amount=0"},
        {"G\xC3\xA9om\xC3\xA9trie", 2147483647, true, "/generate_word/G%C3%A9om%C3%A9trie?amount=2147483647"},
        {"x-._~y", std::numeric_limits<std::uint64_t>::max(), false, "/generate/x-._~y?amount=18446744073709551615"},
    };
    for (const auto& c : cases) {
        // No replies are registered, so the outcome is ignored; the recorded target is what
        // counts.
        static_cast<void>(generate_questions(m_endpoints, m_token, c.topic, c.amount, c.ai));
    }
    auto seen = m_service.requests();
    // One request per case, so index i below refers to the same case in both lists.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].target, cases[i].target);
        EXPECT_EQ(seen[i].header("Authorization"), "Bearer tok.en-123");
        EXPECT_EQ(seen[i].body, "");
    }
}

TEST_F(QuestionsClient, QuestionListsAreReturnedAsReceivedWithExtraKeysDropped) {
    // One question is asked for and three come back: the list is not trimmed to the amount. Markup
    // inside a question is kept as plain text, and key order does not matter.
    answer_questions(reply{.body = R"([{"question":"<i>2+2</i>","answer":"4","difficulty":3},)"
                                   R"({"answer":"x","question":"Solve x=x"},{"question":"2+2","answer":"4"}])"});
    auto pairs = generate_questions(m_endpoints, m_token, "Algebra", 1, false);
    ASSERT_THAT(pairs, HasValue());
    EXPECT_EQ(*pairs, (std::vector<QuestionPair>{{"<i>2+2</i>", "4"}, {"Solve x=x", "x"}, {"2+2", "4"}}));

    answer_questions(reply{.body = "[]"});
    EXPECT_EQ(generate_questions(m_endpoints, m_token, "Algebra", 0, false).value(), std::vector<QuestionPair>{});
}

TEST_F(QuestionsClient, HintsSolutionsAndKeysAreReadWhenSentAndRefusedWhenOfAnotherType) {
    // The first record carries the optional fields and the second has none of them, which must not
    // be an error. The unknown keys, "difficulty" in the record and "shape" inside the key, are
    // dropped.
    answer_questions(reply{.body = R"([{"question":"1/2 + 1/16?","answer":"9/16","hint":"Use sixteenths.",)"
                                   R"("solution":["1/2 = 8/16","8/16 + 1/16 = 9/16"],"difficulty":2,)"
                                   R"("key":{"kind":"fraction","value":"9/16","lowest_terms":true,"shape":"pie"}},)"
                                   R"({"question":"2+2","answer":"4"}])"});
    auto pairs = generate_questions(m_endpoints, m_token, "Algebra", 2, false);
    ASSERT_THAT(pairs, HasValue());
    const structs::AnswerKey key{.kind = "fraction", .value = "9/16", .lowest_terms = true};
    EXPECT_EQ(*pairs, (std::vector<QuestionPair>{
                          {"1/2 + 1/16?", "9/16", "Use sixteenths.",
                           std::vector<std::string>{"1/2 = 8/16", "8/16 + 1/16 = 9/16"}, key},
                          {"2+2", "4"},
                      }));

    // The first record fills columns 2 to 30 and the second columns 32 to 75. The position given
    // is the end of the record that does not fit, hence column 75, not the place of the solution
    // field.
    const std::string body = R"([{"question":"q","answer":"a"},{"question":"q","answer":"a","solution":"a"}])";
    answer_questions(reply{.body = body});
    EXPECT_EQ(generate_questions(m_endpoints, m_token, "Algebra", 2, true).error(),
              "JSON decode error: invalid type for field `solution`: a string, expected an array of strings at line 1 "
              "column 75. Body was: " +
                  body);
}

TEST_F(QuestionsClient, QuestionBodiesAreReadAsTextInTheirCharset) {
    // In ISO-8859-1 the bytes E9 and E0 are é and à. They must arrive as the UTF-8 pairs C3 A9 and
    // C3 A0, whereas a topic list containing such a byte is refused.
    answer_questions(reply{.body = "[{\"question\":\"caf\xE9\",\"answer\":\"\xE0\"}]",
                           .content_type = "application/json; charset=iso-8859-1"});
    auto pairs = generate_questions(m_endpoints, m_token, "Algebra", 1, false);
    ASSERT_THAT(pairs, HasValue());
    EXPECT_EQ(*pairs, (std::vector<QuestionPair>{{"caf\xC3\xA9", "\xC3\xA0"}}));
}

TEST_F(QuestionsClient, UndecodableQuestionBodiesFailWithTheReasonAndTheWholeBody) {
    // The faults are a missing field, a wrong type, a repeated key, an object in place of the
    // list, an empty body and a body cut short. They are short enough to be quoted whole, so the
    // error must end with the exact body.
    for (const std::string& body :
         std::initializer_list<std::string>{R"([{"question":"q"}])", R"([{"question":1,"answer":"a"}])",
                                            R"([{"question":"q","answer":"a","answer":"b"}])",
                                            R"({"question":"q","answer":"a"})", std::string(), "[\n{\"question\":"}) {
        answer_questions(reply{.body = body});
        auto pairs = generate_questions(m_endpoints, m_token, "Algebra", 1, false);
        ASSERT_THAT(pairs, ErrorStartsWith("JSON decode error: ")) << body;
        EXPECT_TRUE(pairs.error().ends_with(". Body was: " + body)) << pairs.error();
    }
    // Both kinds of fault say where in the body they are.
    answer_questions(reply{.body = "[\n{\"question\":"});
    auto syntax = generate_questions(m_endpoints, m_token, "Algebra", 1, false);
    EXPECT_THAT(syntax, HasError(HasSubstr("line 2, column")));
    answer_questions(reply{.body = "[{\"question\":\"[,]\",\"answer\":\"a\"},\n {\"question\":\"q\"} ]"});
    EXPECT_EQ(generate_questions(m_endpoints, m_token, "Algebra", 1, false).error(),
              "JSON decode error: missing field `answer` at line 2 column 17. Body was: "
              "[{\"question\":\"[,]\",\"answer\":\"a\"},\n {\"question\":\"q\"} ]");
}

TEST_F(QuestionsClient, TransportFailuresAreToldApartByWhenTheyHappen) {
    // With no answer at all the send itself fails, so there is no status to report.
    answer_questions(reply{.end = ending::no_answer});
    auto closed = generate_questions(m_endpoints, m_token, "Algebra", 5, false);
    ASSERT_THAT(closed, ErrorStartsWith("Request failed: "));

    // Here the status arrives and the body breaks off, so sending succeeds and the fault shows up
    // when the body is checked. The registered JSON is valid, which shows that a cut answer is not
    // decoded.
    answer_questions(reply{.body = R"([{"question":"q","answer":"a"}])", .end = ending::mid_body});
    auto cut = generate_questions(m_endpoints, m_token, "Algebra", 5, false);
    ASSERT_THAT(cut, ErrorStartsWith("Failed reading body: "));

    m_service.on("GET", "/modules", reply{.end = ending::no_answer});
    auto topics = get_topics(m_endpoints, m_token);
    ASSERT_THAT(topics, HasError());
    EXPECT_FALSE(topics.error().empty());
    EXPECT_THAT(topics, HasError(Not(StartsWith("Request failed"))));
}

TEST_F(QuestionsClient, QuestionGenerationGivesUpWhenItsTimeLimitPasses) {
    // The reply is held far beyond the limit; stopping the service at the end of the test releases it.
    answer_questions(reply{.body = "[]", .delay = std::chrono::minutes(5)});
    // The 200 ms limit has to end the call by itself, as generation sets no stall limit. Running
    // out of time before an answer counts as a failed request.
    auto late = generate_questions(m_endpoints, m_token, "Algebra", 5, false, std::chrono::milliseconds(200));
    ASSERT_THAT(late, ErrorStartsWith("Request failed: "));
}

}  // namespace
}  // namespace quorvix::services

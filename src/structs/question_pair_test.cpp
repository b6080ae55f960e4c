/*
 * Tests question records in both directions: JSON text to QuestionPair, and QuestionPair back to
 * text. Reading goes through decode, which chains parse_strict and from_json so that repeated
 * members are caught as they are for real input. Writing goes into an ordered_json and compares
 * the dumped text, which makes member order part of the check. The tables pair an input with the
 * output or error it must give.
 */
#include "structs/question_pair.hpp"

#include "structs/json_reader.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

// Parsing with the library's own json::parse here would keep the last of two repeated members, and
// the "duplicate" cases below would then be accepted.
std::expected<QuestionPair, std::string> decode(std::string_view text) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    return QuestionPair::from_json(*doc);
}

TEST(QuestionPair, ReadsBothMembersInAnyOrderAndDropsOthers) {
    // `level` appears twice but is not read by from_json, so the repeat does no harm.
    auto pair = decode(R"({"answer":"<b>4</b>","level":"easy","question":"2+2?","level":"hard"})");
    ASSERT_THAT(pair, HasValue());
    // The optional members left out of the initializer are empty, so the comparison also checks
    // that no hint, solution or key was made up.
    EXPECT_EQ(*pair, (QuestionPair{"2+2?", "<b>4</b>"}));
}

TEST(QuestionPair, RefusesMissingWrongTypedOrRepeatedMembers) {
    struct bad_case {
        const char* text;
        const char* error_part;
    };
    // The error parts are matched as substrings. A null `question` is refused as a wrong type, and
    // an array is refused outright because questions have no array form.
    for (auto [text, error_part] : std::initializer_list<bad_case>{
             {R"({"question":"q"})", "answer"},
             {R"({"question":1,"answer":"a"})", "question"},
             {R"({"question":null,"answer":"a"})", "question"},
             {R"({"question":"q","answer":"a","answer":"b"})", "duplicate"},
             {R"(["q","a"])", "invalid type"},
         }) {
        auto pair = decode(text);
        ASSERT_THAT(pair, HasError(HasSubstr(error_part))) << text;
    }
}

TEST(QuestionPair, WritesQuestionBeforeAnswer) {
    // The assignment finds the to_json template for QuestionPair. A plain json would sort its
    // members by name and put "answer" first, so the order can only be checked on an ordered_json.
    nlohmann::ordered_json out = QuestionPair{"q", "a"};
    EXPECT_EQ(out.dump(), R"({"question":"q","answer":"a"})");
}

TEST(QuestionPair, ReadsHintSolutionAndKeyAndWritesThemAfterTheAnswer) {
    // The members arrive in an order unlike the declared one, at both levels, and `colour` and
    // `level` belong to no record. What is written must follow the declaration order without them.
    auto pair = decode(R"({"key":{"places":1,"value":"63.2","kind":"decimal","units":["kg"],"colour":"red",)"
                       R"("form_required":false,"variable":"m","lowest_terms":true},"solution":["a","<b>63.2</b>"],)"
                       R"("hint":"<i>10%</i> first","answer":"63.2","question":"q","level":3})");
    ASSERT_THAT(pair, HasValue());
    // The initializers follow declaration order, so moving a field in QuestionPair or AnswerKey
    // changes what these values mean.
    EXPECT_EQ(*pair, (QuestionPair{"q", "63.2", "<i>10%</i> first", std::vector<std::string>{"a", "<b>63.2</b>"},
                                   AnswerKey{"decimal", "63.2", true, 1, std::vector<std::string>{"kg"}, "m", false}}));
    nlohmann::ordered_json out = *pair;
    // `form_required` is false and still written: presence decides what goes out, not the value.
    EXPECT_EQ(out.dump(), R"({"question":"q","answer":"63.2","hint":"<i>10%</i> first","solution":["a","<b>63.2</b>"],)"
                          R"("key":{"kind":"decimal","value":"63.2","lowest_terms":true,"places":1,"units":["kg"],)"
                          R"("variable":"m","form_required":false}})");
}

TEST(QuestionPair, WritesOnlyTheOptionalMembersThatCame) {
    struct write_case {
        const char* text;
        const char* written;
    };
    // An empty list, an empty hint and zero places were all sent, so all are written back. The
    // `hint` inside `extra` is not the question's own and must not be picked up.
    for (auto [text, written] : std::initializer_list<write_case>{
             {R"({"answer":"4","question":"q","extra":{"hint":"no"}})", R"({"question":"q","answer":"4"})"},
             {R"({"answer":"4","question":"q","solution":[]})", R"({"question":"q","answer":"4","solution":[]})"},
             {R"({"answer":"4","question":"q","key":{"value":"4","kind":"integer","x":[1]}})",
              R"({"question":"q","answer":"4","key":{"kind":"integer","value":"4"}})"},
             {R"({"key":{"value":"4","kind":"integer","places":0},"answer":"4","question":"q","hint":""})",
              R"({"question":"q","answer":"4","hint":"","key":{"kind":"integer","value":"4","places":0}})"},
         }) {
        auto pair = decode(text);
        ASSERT_THAT(pair, HasValue()) << text;
        nlohmann::ordered_json out = *pair;
        EXPECT_EQ(out.dump(), written) << text;
    }
}

TEST(QuestionPair, RefusesOptionalMembersOfAnotherType) {
    struct bad_case {
        const char* members;
        const char* error;
    };
    // Each entry is spliced into an otherwise valid question, so the error can come only from the
    // optional member. Messages about a key's members name just the inner member, such as `kind`,
    // without mentioning `key`.
    for (auto [members, error] : std::initializer_list<bad_case>{
             {R"("hint":1)", "invalid type for field `hint`: a number, expected a string"},
             {R"("hint":null)", "invalid type for field `hint`: null, expected a string"},
             {R"("hint":"a","hint":"b")", "duplicate field `hint`"},
             {R"("solution":"step")", "invalid type for field `solution`: a string, expected an array of strings"},
             {R"("solution":["a",2])", "invalid type for field `solution`: a number, expected an array of strings"},
             {R"("key":"fraction")", "invalid type for field `key`: a string, expected an object"},
             {R"("key":{"value":"4"})", "missing field `kind`"},
             {R"("key":{"kind":"integer"})", "missing field `value`"},
             {R"("key":{"kind":"integer","value":4})", "invalid type for field `value`: a number, expected a string"},
             {R"("key":{"kind":"fraction","value":"1/2","lowest_terms":"yes"})",
              "invalid type for field `lowest_terms`: a string, expected a boolean"},
             {R"("key":{"kind":"decimal","value":"1.5","places":-1})",
              "invalid type for field `places`: a number, expected an integer of zero or more"},
             {R"("key":{"kind":"decimal","value":"1.5","places":1.0})",
              "invalid type for field `places`: a number, expected an integer of zero or more"},
             {R"("key":{"kind":"integer","value":"4","units":"kg"})",
              "invalid type for field `units`: a string, expected an array of strings"},
             {R"("key":{"kind":"integer","value":"4","units":[null]})",
              "invalid type for field `units`: null, expected an array of strings"},
             {R"("key":{"kind":"integer","value":"4","variable":["x"]})",
              "invalid type for field `variable`: an array, expected a string"},
             {R"("key":{"kind":"integer","value":"4","form_required":1})",
              "invalid type for field `form_required`: a number, expected a boolean"},
         }) {
        // For the first entry this builds {"question":"q","answer":"4","hint":1}.
        const std::string text = std::string(R"({"question":"q","answer":"4",)") + members + "}";
        auto pair = decode(text);
        // The whole message is compared here, so rewording invalid_type or an expected-type text
        // breaks these cases.
        ASSERT_THAT(pair, HasError(::testing::StrEq(error))) << text;
    }
}

}  // namespace
}  // namespace quorvix::structs

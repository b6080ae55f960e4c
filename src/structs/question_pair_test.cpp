#include "structs/question_pair.hpp"

#include "structs/json_reader.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

std::expected<QuestionPair, std::string> decode(std::string_view text) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    return QuestionPair::from_json(*doc);
}

TEST(QuestionPair, ReadsBothMembersInAnyOrderAndDropsOthers) {
    auto pair = decode(R"({"answer":"<b>4</b>","hint":"add","question":"2+2?","hint":"carry"})");
    ASSERT_THAT(pair, HasValue());
    EXPECT_EQ(*pair, (QuestionPair{"2+2?", "<b>4</b>"}));
}

TEST(QuestionPair, RefusesMissingWrongTypedOrRepeatedMembers) {
    struct bad_case {
        const char* text;
        const char* error_part;
    };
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
    nlohmann::ordered_json out = QuestionPair{"q", "a"};
    EXPECT_EQ(out.dump(), R"({"question":"q","answer":"a"})");
}

}  // namespace
}  // namespace quorvix::structs

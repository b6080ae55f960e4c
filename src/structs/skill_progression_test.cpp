/*
 * Tests both skill records in their object and array forms, and the text they are written as.
 * Input goes through decode, which parses strictly before handing the document to the record's own
 * from_json. Refusals are checked by outcome alone, except for the missing date, where the message
 * must name the field.
 */
#include "structs/skill_progression.hpp"

#include "structs/json_reader.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

// R is the record type to read; it needs a static from_json that returns std::expected<R,
// std::string>.
template <class R>
std::expected<R, std::string> decode(std::string_view text) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    return R::from_json(*doc);
}

TEST(SkillProgression, ReadsObjectOrArrayFormWithIntegerProgression) {
    struct good_case {
        const char* text;
        SkillProgression expected;
    };
    // Whole numbers such as 0 and 1 are stored as integers by the parser and must still be read as
    // a double.
    for (const auto& [text, expected] : std::initializer_list<good_case>{
             {R"({"skill_name":"Fractions","progression":0})", {"Fractions", 0.0}},
             {R"({"progression":1,"skill_name":"Fractions","level":"x"})", {"Fractions", 1.0}},
             {R"({"skill_name":"Fractions","progression":0.25})", {"Fractions", 0.25}},
             {R"(["Fractions",0.5])", {"Fractions", 0.5}},
         }) {
        auto record = decode<SkillProgression>(text);
        ASSERT_THAT(record, HasValue()) << text;
        EXPECT_EQ(*record, expected) << text;
    }
}

TEST(SkillProgression, RefusesMissingWrongTypedOrRepeatedMembers) {
    // ["F"] and ["F",0.5,"extra"] fail on length, while [0.5,"F"] has the right length and fails
    // on type, because positions are fixed. The repeated `progression` is caught because the text
    // went through parse_strict.
    for (const char* text :
         {R"({"skill_name":"F"})", R"({"skill_name":"F","progression":"0.5"})",
          R"({"skill_name":null,"progression":0.5})", R"({"skill_name":"F","progression":0.5,"progression":0.6})",
          R"(["F"])", R"(["F",0.5,"extra"])", R"([0.5,"F"])"}) {
        EXPECT_FALSE(decode<SkillProgression>(text).has_value()) << text;
    }
}

TEST(SkillProgressionWithDate, NeedsRecordedAtAndAcceptsArrayForm) {
    auto object = decode<SkillProgressionWithDate>(
        R"({"recorded_at":"2024-05-01T10:00:00Z","progression":1,"skill_name":"Algebra"})");
    ASSERT_THAT(object, HasValue());
    EXPECT_EQ(*object, (SkillProgressionWithDate{"Algebra", 1.0, "2024-05-01T10:00:00Z"}));

    // "yesterday" is no date at all; it is accepted because recorded_at is carried as plain text.
    auto array = decode<SkillProgressionWithDate>(R"(["Algebra",0.75,"yesterday"])");
    ASSERT_THAT(array, HasValue());
    EXPECT_EQ(*array, (SkillProgressionWithDate{"Algebra", 0.75, "yesterday"}));

    auto missing = decode<SkillProgressionWithDate>(R"({"skill_name":"Algebra","progression":0.5})");
    ASSERT_THAT(missing, HasError(HasSubstr("recorded_at")));
}

TEST(SkillProgression, WritesMembersInDeclarationOrder) {
    nlohmann::ordered_json plain = SkillProgression{"Algebra", 1.0};
    // A double is written with its decimal point, so a progression that came in as 1 goes out as
    // 1.0.
    EXPECT_EQ(plain.dump(), R"({"skill_name":"Algebra","progression":1.0})");
    nlohmann::ordered_json dated = SkillProgressionWithDate{"Algebra", 0.5, "t"};
    EXPECT_EQ(dated.dump(), R"({"skill_name":"Algebra","progression":0.5,"recorded_at":"t"})");
}

}  // namespace
}  // namespace quorvix::structs

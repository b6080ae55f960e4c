/*
 * Tests reading of assessment verdicts, with documents parsed by the library directly because
 * repeated members are not the subject here.
 */
#include "structs/results.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

using nlohmann::json;

TEST(AssesmentResult, ReadsTopicAndVerdictIgnoringOtherMembers) {
    auto result = AssesmentResult::from_json(json::parse(R"({"correct":true,"topic":"Algebra","extra":[1]})"));
    ASSERT_THAT(result, HasValue());
    EXPECT_EQ(*result, (AssesmentResult{"Algebra", true}));
}

TEST(AssesmentResult, RefusesMissingOrWrongTypedMembers) {
    // Nothing is converted to fit: the string "true" and the number 1 are both refused as
    // `correct`, and a bare string is no record.
    for (const char* text : {R"({"topic":"Algebra"})", R"({"correct":false})", R"({"topic":"A","correct":"true"})",
                             R"({"topic":"A","correct":1})", R"({"topic":5,"correct":true})", R"("A")"}) {
        EXPECT_FALSE(AssesmentResult::from_json(json::parse(text)).has_value()) << text;
    }
}

}  // namespace
}  // namespace quorvix::structs

/*
 * Checks how Info is written to JSON and how strictly it is read back.
 */
#include "structs/info.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

using json = nlohmann::json;

TEST(Info, WritesItsMembersInTableOrder) {
    json out = Info{"Ada", "Lovelace", "ada"};
    // nlohmann::json sorts its keys, and here alphabetical order is the same as the order in
    // to_json.
    EXPECT_EQ(out.dump(), R"({"first_name":"Ada","last_name":"Lovelace","username":"ada"})");
}

TEST(Info, ReadsEveryMemberAndIgnoresOthers) {
    auto info = Info::from_json(json{{"username", "u"}, {"first_name", "F"}, {"last_name", "L"}, {"age", 3}});
    ASSERT_THAT(info, HasValue());
    EXPECT_EQ(*info, (Info{"F", "L", "u"}));
}

TEST(Info, RejectsMissingOrMistypedMembers) {
    // In turn: username missing, last_name null, first_name a number, and an array, which Info
    // does not accept in place of an object.
    const json bad[] = {
        json{{"first_name", "F"}, {"last_name", "L"}},
        json{{"first_name", "F"}, {"last_name", nullptr}, {"username", "u"}},
        json{{"first_name", 1}, {"last_name", "L"}, {"username", "u"}},
        json::array({"F", "L", "u"}),
    };
    for (const auto& value : bad) {
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(Info::from_json(value).has_value());
    }
}

}  // namespace
}  // namespace quorvix::structs

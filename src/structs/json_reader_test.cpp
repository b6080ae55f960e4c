/*
 * Tests the strict JSON reader on its own, from raw text to single members. Texts go through
 * parse_strict or parse_value, and the member helpers then read the result, because a repeated
 * member is reported at the read and not at the parse. Expected documents are built with the
 * library's own json::parse, which gives the readers something independent to be compared with.
 * Depth is tested on generated text, on both sides of the bound.
 */
#include "structs/json_reader.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

namespace quorvix::structs {
namespace {

using namespace test::matchers;

TEST(StrictReader, ReadsNestedDocuments) {
    auto v = parse_strict(R"( {"a": [1, {"b": null}], "c": "x"} )");
    ASSERT_THAT(v, HasValue());
    EXPECT_EQ(*v, json::parse(R"({"a":[1,{"b":null}],"c":"x"})"));
}

TEST(StrictReader, ARepeatedMemberIsRefusedOnlyWhereItIsRead) {
    // The second text repeats the name three times with an object, an array and a number, so the
    // duplicate message has to win over a complaint about the type.
    for (const char* text : {R"({"ai":true,"ai":false})", R"({"ai":{"a":1},"ai":[2],"ai":3})"}) {
        auto v = parse_strict(text);
        ASSERT_THAT(v, HasValue());
        EXPECT_EQ(bool_member(*v, "ai").error(), "duplicate field `ai`") << text;
    }
    // Repeats in members nobody reads, at any depth, leave the rest readable.
    auto v = parse_strict(R"({"x":1,"x":{"y":1,"y":{"z":1,"z":2}},"s":"t","q":[{"a":1,"a":2}]})");
    ASSERT_THAT(v, HasValue());
    EXPECT_EQ(string_member(*v, "s").value(), "t");
}

TEST(StrictReader, PlainValuesKeepTheLastOfARepeatedMember) {
    EXPECT_EQ(parse_value(R"({"exp":1,"exp":2})").value(), json::parse(R"({"exp":2})"));
    EXPECT_THAT(parse_value("{} x"), HasError());
}

TEST(StrictReader, ReportsLineAndColumnAndRefusesTrailingText) {
    auto empty = parse_strict("");
    ASSERT_THAT(empty, HasError());
    auto trailing = parse_strict("{\"ai\": true}\n x");
    ASSERT_THAT(trailing, HasError(HasSubstr("line 2, column 2")));
    // The library starts its exception texts with a bracketed identifier; callers get the
    // description without it.
    EXPECT_THAT(trailing, HasError(Not(HasSubstr("[json.exception"))));
}

// Wraps the value 1 in `levels` objects or arrays: nested(2, true) gives {"x":{"x":1}} and
// nested(2, false) gives [[1]].
std::string nested(std::size_t levels, bool objects) {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += objects ? R"({"x":)" : "[";
    out += "1";
    for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
    return out;
}

TEST(StrictReader, BothReadersRefuseNestingDeeperThanTheBound) {
    for (bool objects : {true, false}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        EXPECT_THAT(parse_strict(nested(max_depth, objects)), HasValue());
        EXPECT_THAT(parse_value(nested(max_depth, objects)), HasValue());
        // One level past the bound checks the exact edge, and 100,000 levels check that depth
        // alone cannot exhaust the stack. The expected messages spell out 64, so they change along
        // with the bound.
        for (std::size_t levels : {max_depth + 1, std::size_t{100'000}}) {
            EXPECT_EQ(parse_strict(nested(levels, objects)).error(), "nesting deeper than 64 levels");
            EXPECT_EQ(parse_value(nested(levels, objects)).error(), "nesting deeper than 64 levels");
        }
    }
    // Text that breaks off deep inside is refused all the same, without reading to its end.
    EXPECT_THAT(parse_strict(std::string(100'000, '[')), HasError());
}

TEST(StrictReader, MemberHelpersCheckPresenceAndType) {
    auto doc = json::parse(R"({"s":"t","b":false,"n":1,"z":null})");
    EXPECT_EQ(string_member(doc, "s").value(), "t");
    EXPECT_FALSE(bool_member(doc, "b").value());
    EXPECT_DOUBLE_EQ(number_member(doc, "n").value(), 1.0);
    EXPECT_EQ(string_member(doc, "missing").error(), "missing field `missing`");
    // A JSON null counts as present, so this is a wrong type and not a missing field.
    EXPECT_THAT(string_member(doc, "z"), HasError());
    EXPECT_THAT(bool_member(doc, "s"), HasError());
    EXPECT_THAT(number_member(doc, "s"), HasError());
}

}  // namespace
}  // namespace quorvix::structs

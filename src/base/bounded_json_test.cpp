/*
 * Checks the JSON reader and the value scanner on literal texts. Most tests feed one text to
 * read_json, read_ordered_json or both and compare the result, or the exact error where this code
 * words it itself. The scanner is tested separately, on offsets counted by hand, and shares
 * nothing with the reader.
 */
#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quorvix::base {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(BoundedJson, ReadsUpToTheBoundAndStopsBeyondIt) {
    EXPECT_TRUE(read_json(nested(max_json_depth)).has_value());
    EXPECT_TRUE(read_ordered_json(nested(max_json_depth)).has_value());
    // 65 is the smallest refused depth. The builder stops at the 65th opening bracket, so the
    // million-level text gives the same message and no deeper container is built.
    for (std::size_t levels : {max_json_depth + 1, std::size_t{1'000'000}}) {
        EXPECT_EQ(read_json(nested(levels)).error(), "nesting deeper than 64 levels");
        EXPECT_EQ(read_ordered_json(nested(levels)).error(), "nesting deeper than 64 levels");
    }
}

TEST(BoundedJson, RepeatedMembersKeepTheLastValueOrAreDiscarded) {
    // With keep_last the second "b" reuses the slot of the first, so the ordered dump has b before
    // a, with values 2 and 3. With discard the later 2 and 3 are built aside and both members hold
    // a discarded value. The first "a" is an object, so replacing a finished container is covered
    // too.
    const std::string text = R"({"b":1,"a":{"x":[1]},"b":2,"a":3})";
    auto last = read_ordered_json(text);
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(last->dump(), R"({"b":2,"a":3})");
    auto discarded = read_json(text, repeats::discard);
    ASSERT_TRUE(discarded.has_value()) << discarded.error();
    EXPECT_TRUE(discarded->at("a").is_discarded());
    EXPECT_TRUE(discarded->at("b").is_discarded());
}

TEST(BoundedJson, ReportsTheLibrarysMessageForTextThatIsNotOneValue) {
    // In order: no value, an unclosed object, a second value after the first, and a byte that is
    // not UTF-8.
    for (const std::string& text : {std::string(), std::string("{"), std::string("[1] 2"), std::string("\"\xFF\"")}) {
        auto read = read_json(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_TRUE(read.error().starts_with("[json.exception.parse_error.")) << read.error();
    }
}

TEST(BoundedJson, TextAfterTheValueIsRefusedANulByteIncluded) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after an embedded NUL; a plain literal would be cut there and
    // the case would test nothing. The last two texts hold no NUL and are refused by the parser
    // itself.
    for (const auto& text : {"{}\0GARBAGE"s, "{} \0"s, "1\0"s, "\0"s, "[1,\0 2]"s, "\"a\0\""s, "{} x"s, "{}{}"s}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_FALSE(read_json(text).has_value());
        EXPECT_FALSE(read_ordered_json(text).has_value());
    }
    EXPECT_EQ(read_json("{}\0GARBAGE"s).error(), "a NUL byte at offset 2 of the JSON text");
    // White space around the one value is allowed, and an escaped NUL inside a string is an ordinary character.
    auto spaced = read_json(" \t\r\n{\"a\":\"x\\u0000y\"} \n");
    ASSERT_TRUE(spaced.has_value()) << spaced.error();
    EXPECT_EQ(spaced->at("a").get<std::string>(), "x\0y"s);
}

TEST(BoundedJson, FindsTheEndOfEachKindOfValue) {
    struct scan_case {
        std::string text;
        std::size_t start;
        std::size_t end;
    };
    for (const auto& c : {
             // In the first text the value opens at 1, the bracket at 3 and the escaped quote at 5
             // are skipped, and the closing quote at 7 gives 8. The number ends at the space at 8,
             // and "null" ends with the text.
             scan_case{R"(["a]\"}", 2])", 1, 8},
             scan_case{R"([{"k":"]}"}, 2])", 1, 11},
             scan_case{R"([[1,[2]], 3])", 1, 8},
             scan_case{R"([-12.5e3 , true])", 1, 8},
             scan_case{R"([1, true])", 4, 8},
             scan_case{"null", 0, 4},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(end_of_value(c.text, c.start), c.end);
    }
}

}  // namespace
}  // namespace quorvix::base

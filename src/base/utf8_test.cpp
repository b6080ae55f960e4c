/*
 * Runs the UTF-8 functions over tables of byte strings, with the expected result beside each
 * input. Repairing and checking share one table, so a disagreement about what is well-formed shows
 * up; decoding from the front and from the back share another.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace quorvix::base {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpartByOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct case_ {
        std::string in;
        std::string out;
    };
    // The surrogate gives three replacements: 0xED allows a second byte only up to 0x9F, so it is
    // invalid alone, and 0xA0 and 0x80 are then stray continuation bytes. The last input is joined
    // from two strings because a hex escape would take the b as another digit.
    for (const auto& c : std::initializer_list<case_>{
             {"plain \xC3\xA7 \xF0\x9F\x98\x80", "plain \xC3\xA7 \xF0\x9F\x98\x80"},
             {"\xC0\xAF", fffd + fffd},                        // overlong
             {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
             {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
             {"a\xE2\x82", "a" + fffd},                        // cut short: one maximal subpart
             {std::string("\xE2\x82") + "b", fffd + "b"},
         }) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        // Repair leaves well-formed input as it is, so an unchanged string must be exactly a valid
        // one.
        EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, DecodesTheCodePointAtEitherEndOnlyWhenItsSequenceIsWellFormed) {
    struct case_ {
        std::string in;
        std::optional<std::uint32_t> first;
        std::optional<std::uint32_t> last;
    };
    for (const auto& c : std::initializer_list<case_>{
             {"", std::nullopt, std::nullopt},
             {"a", 0x61, 0x61},
             {"\xC2\xA0x\xE3\x80\x80", 0xA0, 0x3000},
             {"\xF0\x9F\x98\x80", 0x1F600, 0x1F600},
             {std::string("\xC0\xAF") + "a", std::nullopt, 0x61},  // overlong at the start
             {"a\xED\xA0\x80", 0x61, std::nullopt},                // surrogate at the end
             {"\xE2\x82", std::nullopt, std::nullopt},             // cut short
             {"\x80\x80\x80\x80", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(c.in);
        auto first = first_code_point(c.in);
        auto last = last_code_point(c.in);
        EXPECT_EQ(first ? std::optional(first->value) : std::nullopt, c.first);
        EXPECT_EQ(last ? std::optional(last->value) : std::nullopt, c.last);
    }
    auto last = last_code_point("x\xE3\x80\x80");
    ASSERT_TRUE(last);
    // The three bytes of U+3000 count, the x before them does not.
    EXPECT_EQ(last->length, 3u);
}

}  // namespace
}  // namespace quorvix::base

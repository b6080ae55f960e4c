#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace quorvix::base {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSubpartByOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct case_ {
        std::string in;
        std::string out;
    };
    for (const auto& c : std::initializer_list<case_>{
             {"plain \xC3\xA7 \xF0\x9F\x98\x80", "plain \xC3\xA7 \xF0\x9F\x98\x80"},
             {"\xC0\xAF", fffd + fffd},                        // overlong
             {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
             {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
             {"a\xE2\x82", "a" + fffd},                        // cut short: one maximal subpart
             {std::string("\xE2\x82") + "b", fffd + "b"},
         }) {
        EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
}  // namespace quorvix::base

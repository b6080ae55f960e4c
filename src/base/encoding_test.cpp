/*
 * Checks the encoders and decoders against fixed spellings, and base64url also by round trip.
 * Rejected input matters as much as accepted input here, so the base64url cases compare the whole
 * error text.
 */
#include "base/encoding.hpp"

#include <gtest/gtest.h>

namespace quorvix::base {
namespace {

TEST(Base64url, RoundTripsEveryTailLengthWithoutPadding) {
    // The explicit length keeps the NUL byte. The 20 bytes give prefixes with each remainder
    // modulo 3, and the first two bytes produce "-" and "_".
    const std::string bytes = std::string("\xfb\xff\x00\x10", 4) + "any carnal pleas";
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto encoded = base64url_encode(bytes.substr(0, n));
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
        EXPECT_EQ(base64url_decode(encoded), bytes.substr(0, n));
    }
    // The 16 bits split into 62, 63 and a remaining 1111, which is shifted to 111100, or 60, the
    // symbol "8".
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(base64url_encode("any carnal pleasure."), "YW55IGNhcm5hbCBwbGVhc3VyZS4");
}

TEST(Base64url, RejectsNonCanonicalOrForeignTextNamingTheFault) {
    struct case_ {
        const char* text;
        const char* error;
    };
    // Length is checked first, so "QUJD=" with five characters fails there, while "AB==" gets as
    // far as its padding. In "AF" the F is 5, and its low 4 bits carry no data but are not zero.
    for (const auto& c : std::initializer_list<case_>{
             {"A", "invalid length"},
             {"QUJD=", "invalid length"},
             {"AB==", "invalid symbol at offset 2"},
             {"ab+c", "invalid symbol at offset 2"},
             {"ab/c", "invalid symbol at offset 2"},
             {"a b", "invalid symbol at offset 1"},
             {"AF", "invalid last symbol at offset 1: its unused bits are not zero"},
             {"AAB", "invalid last symbol at offset 2: its unused bits are not zero"},
         }) {
        auto decoded = base64url_decode(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error(), c.error) << c.text;
    }
}

TEST(Hex, WritesTwoDigitsPerByteAndReadsEitherCase) {
    EXPECT_EQ(to_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(to_hex("\xa5", letter_case::upper), "A5");
    EXPECT_EQ(hex_value('7'), 7);
    EXPECT_EQ(hex_value('b'), 11);
    EXPECT_EQ(hex_value('F'), 15);
    EXPECT_EQ(hex_value('g'), -1);
}

TEST(PercentEncoding, EscapesWhatTheFilterRefusesAndDecodesOnlyWellFormedEscapes) {
    // Escaping works per byte, so a two-byte UTF-8 character becomes two escapes.
    EXPECT_EQ(percent_encode("Aa0-._~ /\xC3\xA7", is_unreserved), "Aa0-._~%20%2F%C3%A7");
    EXPECT_EQ(percent_encode("a\"b", [](unsigned char c) { return c != '"'; }), "a%22b");
    EXPECT_EQ(percent_decode("a%2Fb+%c3%A7"), "a/b+\xC3\xA7");
    for (const char* malformed : {"%", "a%4", "%4g", "%%41"}) EXPECT_FALSE(percent_decode(malformed)) << malformed;
    // In "%%41" the first "%" stays and "%41" still decodes to "A"; the other three lack two
    // hexadecimal digits and stay as written.
    EXPECT_EQ(percent_decode("%%41 a%4 %4g%", malformed_escape::keep), "%A a%4 %4g%");
}

}  // namespace
}  // namespace quorvix::base

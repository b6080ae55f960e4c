/*
 * Pins down the base64url codec and the password hashes: what is encoded must decode to the same
 * bytes, text in another form must be refused, and a stored hash must accept just its own
 * password.
 */
#include "crypto.hpp"

#include <gtest/gtest.h>

namespace quorvix::server {
namespace {

TEST(Base64url, RoundTripsEveryTailLengthWithoutPadding) {
    // The explicit length keeps the zero byte, at which a plain literal would end.
    const std::string bytes = std::string("\xfb\xff\x00\x10", 4) + "any carnal pleas";
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto encoded = base64url_encode(bytes.substr(0, n));
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
        EXPECT_EQ(base64url_decode(encoded), bytes.substr(0, n));
    }
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(Base64url, RejectsNonCanonicalOrForeignText) {
    // "A" holds only 6 bits, less than a byte; "AF" and "AAB" have non-zero bits left over after
    // the last whole byte.
    for (const char* text : {"A", "AB==", "ab+c", "ab/c", "AF", "AAB", "a b", "QUJD="}) {
        EXPECT_FALSE(base64url_decode(text)) << text;
    }
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
    // A low cost keeps the many scrypt runs quick.
    const password_cost cheap{.log_n = 10};
    const auto first = hash_password("correct horse", cheap);
    const auto second = hash_password("correct horse", cheap);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->find("correct"), std::string::npos);
    EXPECT_TRUE(verify_password("correct horse", *first));
    EXPECT_FALSE(verify_password("correct horse ", *first));
    EXPECT_FALSE(verify_password("", *first));
    // Unreadable stored hashes, by turns empty, cut short, with a cost of 99 and with a foreign
    // scheme, must give false.
    for (const char* stored : {"", "scrypt$10$8$1$", "scrypt$99$8$1$AAAA$AAAA", "plain$10$8$1$AAAA$AAAA"}) {
        EXPECT_FALSE(verify_password("correct horse", stored)) << stored;
    }
}

}  // namespace
}  // namespace quorvix::server

/*
 * Checks the round trip of hashing and verifying, at a log_n of 10 so that each hash is quick.
 */
#include "accounts/passwords.hpp"

#include <gtest/gtest.h>

namespace quorvix::server {
namespace {

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
    const password_cost cheap{.log_n = 10};
    const auto first = hash_password("correct horse", cheap);
    const auto second = hash_password("correct horse", cheap);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->find("correct"), std::string::npos);
    EXPECT_TRUE(verify_password("correct horse", *first));
    EXPECT_FALSE(verify_password("correct horse ", *first));
    EXPECT_FALSE(verify_password("", *first));
    // In order: no parts to read, too few parts, a log_n above the accepted 20, and an unknown
    // scheme. Each must give false, not an error.
    for (const char* stored : {"", "scrypt$10$8$1$", "scrypt$99$8$1$AAAA$AAAA", "plain$10$8$1$AAAA$AAAA"}) {
        EXPECT_FALSE(verify_password("correct horse", stored)) << stored;
    }
}

}  // namespace
}  // namespace quorvix::server

#include "login_limit.hpp"

#include <gtest/gtest.h>

namespace quorvix::server {
namespace {

TEST(LoginLimiter, CountsAttemptsInFlightGivesBackSuccessesAndSlidesItsWindow) {
    login_limiter limiter({.per_user = 2, .per_address = 0, .window_seconds = 10});
    // Two attempts begun at once use up the allowance before either finishes.
    EXPECT_FALSE(limiter.begin("u", "a", 100));
    EXPECT_FALSE(limiter.begin("u", "a", 103));
    EXPECT_EQ(limiter.begin("u", "a", 104), 6);
    // A success gives its attempt back; the other still counts until it leaves the window.
    limiter.succeeded("u", "a", 103);
    EXPECT_FALSE(limiter.begin("u", "b", 105));
    EXPECT_EQ(limiter.begin("u", "b", 109), 1);
    EXPECT_FALSE(limiter.begin("u", "b", 110));
    // Other names are not affected, and 0 turns the address limit off.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(limiter.begin("v" + std::to_string(i), "a", 110));
}

}  // namespace
}  // namespace quorvix::server

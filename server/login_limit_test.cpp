#include "login_limit.hpp"

#include <gtest/gtest.h>

namespace quorvix::server {
namespace {

using namespace std::chrono_literals;

TEST(LoginLimiter, CountsAttemptsInFlightGivesBackSuccessesAndSlidesItsWindow) {
    login_limiter limiter({.per_user = 2, .per_address = 0, .window_seconds = 10, .delay = 1s});
    // Two attempts begun at once use up the allowance before either finishes.
    EXPECT_FALSE(limiter.begin("u", "a", 100).refused_for);
    EXPECT_FALSE(limiter.begin("u", "a", 103).refused_for);
    EXPECT_EQ(limiter.begin("u", "a", 104).refused_for, 6);
    // A success gives its attempt back; the other still counts until it leaves the window.
    limiter.succeeded("u", "a", 103);
    EXPECT_FALSE(limiter.begin("u", "a", 105).refused_for);
    EXPECT_EQ(limiter.begin("u", "a", 109).refused_for, 1);
    EXPECT_FALSE(limiter.begin("u", "a", 110).refused_for);
    // The same name from another address has its own allowance, other names are not affected, and 0 turns the
    // address count off.
    EXPECT_FALSE(limiter.begin("u", "b", 110).refused_for);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(limiter.begin("v" + std::to_string(i), "a", 110).delay, 0ms);
}

TEST(LoginLimiter, AnAddressPastItsCountIsDelayedNeverRefused) {
    login_limiter limiter({.per_user = 3, .per_address = 5, .window_seconds = 60, .delay = 1500ms});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.begin("guess" + std::to_string(i), "a", 100).delay, 0ms);
    // Another name from the flooded address waits, and is not counted until it has.
    const auto first = limiter.begin("alice", "a", 101);
    EXPECT_FALSE(first.refused_for);
    EXPECT_EQ(first.delay, 1500ms);
    const auto again = limiter.begin("alice", "a", 102, true);
    EXPECT_FALSE(again.refused_for);
    EXPECT_EQ(again.delay, 0ms);
    limiter.succeeded("alice", "a", 102);
    // Other addresses are not slowed; the name's own count still refuses.
    EXPECT_EQ(limiter.begin("alice", "b", 102).delay, 0ms);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.begin("bob", "a", 103, true).refused_for);
    EXPECT_EQ(limiter.begin("bob", "a", 104, true).refused_for, 59);
    // Once the flood leaves the window, no delay.
    EXPECT_EQ(limiter.begin("carol", "a", 200).delay, 0ms);
}

TEST(RegistrationLimiter, RefusesPastTheCountPerAddressUntilTheOldestLeavesTheWindow) {
    registration_limiter limiter({.per_address = 2, .window_seconds = 3600});
    EXPECT_FALSE(limiter.begin("a", 0));
    EXPECT_FALSE(limiter.begin("a", 100));
    EXPECT_EQ(limiter.begin("a", 200), 3400);
    EXPECT_FALSE(limiter.begin("b", 200));
    EXPECT_FALSE(limiter.begin("a", 3600));
    registration_limiter off({.per_address = 0, .window_seconds = 3600});
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.begin("a", 0));
}

}  // namespace
}  // namespace quorvix::server

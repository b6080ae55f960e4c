/*
 * Drives the registration limiter with hand-picked times, so no test has to sleep.
 */
#include "accounts/login_limit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvix::server {
namespace {

using namespace std::chrono_literals;

TEST(RegistrationLimiter, RefusesPastTheCountPerAddressUntilTheOldestLeavesTheWindow) {
    registration_limiter limiter({.per_address = 2, .window_seconds = 3600});
    EXPECT_FALSE(limiter.begin("a", 0));
    EXPECT_FALSE(limiter.begin("a", 100));
    // The oldest stamp is 0, so the wait is 0 + 3600 - 200.
    EXPECT_EQ(limiter.begin("a", 200), 3400);
    EXPECT_FALSE(limiter.begin("b", 200));
    // The stamp at 0 leaves at exactly 3600, which frees one place.
    EXPECT_FALSE(limiter.begin("a", 3600));
    registration_limiter off({.per_address = 0, .window_seconds = 3600});
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.begin("a", 0));
}

}  // namespace
}  // namespace quorvix::server

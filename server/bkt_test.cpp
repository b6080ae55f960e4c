#include "bkt.hpp"

#include <gtest/gtest.h>

namespace quorvix::server {
namespace {

// Expected values worked by hand from prior 0.3, slip 0.1, guess 0.2, learn 0.1:
// correct:   0.27 / (0.27 + 0.14) = 0.658537, then + 0.341463 * 0.1 = 0.692683
// incorrect: 0.03 / (0.03 + 0.56) = 0.050847, then + 0.949153 * 0.1 = 0.145763
TEST(BktUpdate, MatchesHandComputedValuesFromThePrior) {
    EXPECT_NEAR(bkt_update(0.3, true), 0.692683, 1e-6);
    EXPECT_NEAR(bkt_update(0.3, false), 0.145763, 1e-6);
}

// Second step from 0.692683, correct: 0.623415 / (0.623415 + 0.061463) = 0.910256, + 0.0089744 = 0.919231.
TEST(BktUpdate, ChainsObservations) { EXPECT_NEAR(bkt_update(bkt_update(0.3, true), true), 0.919231, 1e-5); }

TEST(BktUpdate, StaysWithinZeroAndOneAtTheEdges) {
    EXPECT_DOUBLE_EQ(bkt_update(1.0, false), 1.0);
    EXPECT_DOUBLE_EQ(bkt_update(0.0, true), 0.1);
}

}  // namespace
}  // namespace quorvix::server

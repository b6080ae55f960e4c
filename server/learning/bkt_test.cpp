#include "learning/bkt.hpp"

#include <gtest/gtest.h>

#include <array>

namespace quorvix::server {
namespace {

// Expected values worked by hand from prior 0.3, slip 0.1, guess 0.2, learn 0.1, forget 0.02;
// each step is the posterior, then posterior * 0.98 + (1 - posterior) * 0.1:
// correct:   0.27 / (0.27 + 0.14) = 0.658537, then 0.645366 + 0.034146 = 0.679512
// incorrect: 0.03 / (0.03 + 0.56) = 0.050847, then 0.049830 + 0.094915 = 0.144746
TEST(BktUpdate, MatchesHandComputedValuesFromThePrior) {
    EXPECT_NEAR(bkt_update(0.3, true), 0.679512, 1e-6);
    EXPECT_NEAR(bkt_update(0.3, false), 0.144746, 1e-6);
}

// From 0.679512, correct:   0.611561 / (0.611561 + 0.064098) = 0.905133, then 0.887030 + 0.009487 = 0.896517.
// From 0.679512, incorrect: 0.067951 / (0.067951 + 0.256390) = 0.209505, then 0.205315 + 0.079050 = 0.284365.
TEST(BktUpdate, ChainsObservations) {
    EXPECT_NEAR(bkt_update(bkt_update(0.3, true), true), 0.896517, 1e-6);
    EXPECT_NEAR(bkt_update(bkt_update(0.3, true), false), 0.284365, 1e-6);
}

// Certain knowledge is still forgotten at rate 0.02, and certain ignorance is still learned at 0.1.
TEST(BktUpdate, StaysWithinZeroAndOneAtTheEdges) {
    EXPECT_DOUBLE_EQ(bkt_update(1.0, false), 0.98);
    EXPECT_DOUBLE_EQ(bkt_update(1.0, true), 0.98);
    EXPECT_DOUBLE_EQ(bkt_update(0.0, true), 0.1);
    EXPECT_DOUBLE_EQ(bkt_update(0.0, false), 0.1);
    // An estimate saturated by the model without forgetting, as stored data may hold it, moves again.
    EXPECT_NEAR(bkt_update(0.9999999, false), 0.979999, 1e-6);
    for (int i = 0; i <= 1000; ++i) {
        for (const bool correct : {true, false}) {
            const double next = bkt_update(i / 1000.0, correct);
            EXPECT_TRUE(next >= 0.0 && next <= 1.0) << i << " " << correct << " -> " << next;
        }
    }
}

// Three perfect assessments, then one with a single right answer: the logged value after each
// assessment of five, worked by hand step by step.
//   after 5 correct:  0.679512, 0.896517, 0.957992, 0.971508, 0.974302
//   after 10 correct: 0.974872, 0.974988, 0.975012, 0.975017, 0.975018
//   after 15 correct: 0.975018 each time (the level where forgetting and learning balance)
//   then wrong from 0.975018: 0.097502 / (0.097502 + 0.019986) = 0.829890 -> 0.813292 + 0.017011 = 0.830303
//        wrong:   0.083030 / (0.083030 + 0.135758) = 0.379502 -> 0.371912 + 0.062050 = 0.433962
//        wrong:   0.043396 / (0.043396 + 0.452830) = 0.087452 -> 0.085703 + 0.091255 = 0.176958
//        wrong:   0.017696 / (0.017696 + 0.658434) = 0.026172 -> 0.025649 + 0.097383 = 0.123032
//        correct: 0.110729 / (0.110729 + 0.175394) = 0.386997 -> 0.379257 + 0.061300 = 0.440557
TEST(BktUpdate, ABadAssessmentAfterMasteryLowersTheProgressionVisibly) {
    double known = 0.3;
    const std::array<double, 3> after_perfect = {0.974302, 0.975018, 0.975018};
    for (const double expected : after_perfect) {
        for (int i = 0; i < 5; ++i) known = bkt_update(known, true);
        EXPECT_NEAR(known, expected, 1e-6);
    }
    const std::array<double, 5> steps = {0.830303, 0.433962, 0.176958, 0.123032, 0.440557};
    for (int i = 0; i < 5; ++i) {
        known = bkt_update(known, i == 4);
        EXPECT_NEAR(known, steps[i], 1e-6) << "answer " << i + 1;
    }
    EXPECT_GE(0.975018 - known, 0.2);
}

// Whichever of the five is the right one, the drop stays well above 0.2, and the right answer
// given first ends lowest (0.123032 after four wrong ones, worked as above from 0.975018:
// correct 0.877516 / (0.877516 + 0.004996) = 0.994338 -> 0.974452 + 0.000566 = 0.975018, then four wrong).
TEST(BktUpdate, TheDropDoesNotDependOnWhichAnswerWasRight) {
    for (int right = 0; right < 5; ++right) {
        double known = 0.975018;
        for (int i = 0; i < 5; ++i) known = bkt_update(known, i == right);
        EXPECT_GE(0.975018 - known, 0.5) << "right answer at " << right + 1;
        EXPECT_GE(known, 0.0);
        if (right == 0) {
            EXPECT_NEAR(known, 0.123032, 1e-6);
        }
    }
}

}  // namespace
}  // namespace quorvix::server

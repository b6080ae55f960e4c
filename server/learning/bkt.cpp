/*
 * Folds one answer into a mastery probability by Bayes' rule, then applies forgetting and
 * learning.
 */
#include "learning/bkt.hpp"

#include <algorithm>
#include <cassert>

namespace quorvix::server {

double bkt_update(double known, bool correct, const bkt_parameters& parameters) {
    assert(known >= 0.0 && known <= 1.0);
    const double unknown = 1.0 - known;
    // The denominator adds both ways of giving this answer; with slip and guess strictly between 0
    // and 1 it stays positive.
    const double posterior =
        correct ? known * (1.0 - parameters.slip) / (known * (1.0 - parameters.slip) + unknown * parameters.guess)
                : known * parameters.slip / (known * parameters.slip + unknown * (1.0 - parameters.guess));
    const double next = posterior * (1.0 - parameters.forget) + (1.0 - posterior) * parameters.learn;
    // A convex combination of two probabilities; the clamp only absorbs rounding.
    return std::clamp(next, 0.0, 1.0);
}

}  // namespace quorvix::server

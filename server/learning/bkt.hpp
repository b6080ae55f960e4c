#pragma once
// Bayesian Knowledge Tracing with forgetting: the probability that a student has mastered a skill,
// updated after each answered item.

namespace quorvix::server {

// Standard BKT parameters (Corbett and Anderson's model with commonly used defaults) and a
// forgetting probability (the "BKT with forgetting" extension, e.g. Khajah, Lindsey and Mozer 2016):
// prior  P(L0) = 0.3   chance the skill is known before any observation,
// learn  P(T)  = 0.1   chance of learning it at each opportunity,
// slip   P(S)  = 0.1   chance of answering wrongly although the skill is known,
// guess  P(G)  = 0.2   chance of answering correctly although it is not,
// forget P(F)  = 0.02  chance of losing a known skill at each opportunity.
// Without forgetting a run of correct answers drives the estimate to 1 within floating-point
// precision, after which no wrong answer can move it; with it the estimate levels off near
// 1 - P(F) and a bad assessment shows.
struct bkt_parameters {
    double prior = 0.3;
    double learn = 0.1;
    double slip = 0.1;
    double guess = 0.2;
    double forget = 0.02;
};

// Returns the mastery after one observation: the posterior given the answer, then the transition
// P' = posterior * (1 - forget) + (1 - posterior) * learn. `known` must lie in [0, 1]; so does the
// result. Pure; any thread may call it.
[[nodiscard]] double bkt_update(double known, bool correct, const bkt_parameters& parameters = {});

}  // namespace quorvix::server

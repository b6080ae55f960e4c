#pragma once
// Bayesian Knowledge Tracing: the probability that a student has mastered a skill,
// updated after each answered item.

namespace quorvix::server {

// Standard BKT parameters (Corbett and Anderson's model with commonly used defaults):
// prior  P(L0) = 0.3  chance the skill is known before any observation,
// learn  P(T)  = 0.1  chance of learning it at each opportunity,
// slip   P(S)  = 0.1  chance of answering wrongly although the skill is known,
// guess  P(G)  = 0.2  chance of answering correctly although it is not.
struct bkt_parameters {
    double prior = 0.3;
    double learn = 0.1;
    double slip = 0.1;
    double guess = 0.2;
};

// Returns the mastery after one observation: the posterior given the answer, then the learning
// transition P' = posterior + (1 - posterior) * learn. `known` must lie in [0, 1].
[[nodiscard]] double bkt_update(double known, bool correct, const bkt_parameters& parameters = {});

}  // namespace quorvix::server

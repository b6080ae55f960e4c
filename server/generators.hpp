#pragma once
// Procedural question generators for the question service: each topic draws exact problems from
// a seeded random engine and renders them either as a plain exercise or as a word problem.

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::server {

struct question_pair {
    std::string question;  // may hold simple HTML (<sup>)
    std::string answer;    // exactly what a student types; plain text
};

enum class question_style { plain, word };

// Topic names in the order /modules lists them.
[[nodiscard]] const std::vector<std::string>& topic_names();

// Returns `amount` questions, or nullopt for an unknown topic. The same engine state gives the
// same problems in both styles, so a word problem carries the same maths and the same answer as its
// plain twin; no question repeats within one call. Not thread-safe for a shared engine.
//
// Every question ends with one sentence naming the form of its answer, and the answer is written in
// exactly that form: "as a whole number" (with a minus sign if negative, where the topic allows it),
// "as a fraction in lowest terms" (never a whole number; improper above 1, like 7/4), "in dollars
// with two decimals" (40.00, 316.50), "rounded to one decimal place" (half up, never ending in .0),
// "as a whole number, without the % sign", or "as a:b in lowest terms".
[[nodiscard]] std::optional<std::vector<question_pair>> generate_questions(std::string_view topic, std::size_t amount,
                                                                           question_style style, std::mt19937_64& rng);

}  // namespace quorvix::server

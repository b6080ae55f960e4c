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
// same problems in both styles, so a word problem carries the same maths as its plain twin.
//
// Answers follow fixed rules: integers in decimal with an ASCII "-" for negatives; decimals with a
// "." and no trailing zeros (at most two places); fractions as "n/d" in lowest terms with d > 1,
// improper fractions left improper and whole results written as integers; ratios as "a:b".
[[nodiscard]] std::optional<std::vector<question_pair>> generate_questions(std::string_view topic, std::size_t amount,
                                                                           question_style style, std::mt19937_64& rng);

}  // namespace quorvix::server

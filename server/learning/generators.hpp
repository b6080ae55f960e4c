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

// What a question accepts as its answer, sent as the record's `key` (server/README.md gives the
// JSON form). Members left at their defaults are not sent.
struct answer_key {
    std::string kind;                // "integer", "decimal", "fraction", "money", "percent" or "ratio"
    std::string value;               // always the question's `answer`
    bool lowest_terms = false;       // fractions and ratios
    std::optional<int> places;       // one-decimal answers: 1
    std::vector<std::string> units;  // unit words that may follow the number, plural and singular
    std::string variable;            // equations: "x"
};

struct question_pair {
    std::string question;               // may hold simple HTML (<sup>)
    std::string answer;                 // exactly what a student types; plain text
    std::string hint;                   // HTML; never holds the answer as a whole word
    std::vector<std::string> solution;  // HTML steps of a worked solution; the last one states the answer
    answer_key key;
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
//
// Every question carries a hint, a worked solution and an answer key. A solution step that works
// something out reads "Prose: chain." where the chain links equal values with " = " (or a rounding
// with " ≈ "); the last step is "Answer: <answer>" with the unit a word problem counts in.
[[nodiscard]] std::optional<std::vector<question_pair>> generate_questions(std::string_view topic, std::size_t amount,
                                                                           question_style style, std::mt19937_64& rng);

}  // namespace quorvix::server

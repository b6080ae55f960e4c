#pragma once
// A solver for the question texts, written apart from the generators, for the tests: it reads a
// question as a student would (the expression or the story, and the closing sentence that names the
// answer's form), works out the answer exactly and writes it in that form.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvix::server::answer_check {

// The answer a student must type, worked out from the question text alone; an error names what
// could not be read or what a teacher would not write (a count of "1 apples", a tip of 80 %, a
// fraction asked for where the result is whole, a form example that gives the answer away).
[[nodiscard]] std::expected<std::string, std::string> solve_question(std::string_view question);

// The story a word problem tells: the template (with "{}" for its numbers) that reads the question,
// or an error for a plain exercise or a text no template reads.
[[nodiscard]] std::expected<std::string, std::string> story_of(std::string_view question);

// Checks a worked solution of `question` step by step. A step that works something out reads
// "Prose: chain." where the chain links values with " = " (equal) or " ≈ " (the right side is the
// left rounded half up to as many decimals as the right side shows); a member may be an expression,
// a ratio a:b, or, for an equation, hold x (taken at the question's solution); the last member of a
// chain may be followed by a unit word. Any other step is prose without "=". The last step must
// work something out, and its chain must end in the answer. The error names the first step at fault.
[[nodiscard]] std::expected<void, std::string> check_solution(std::string_view question,
                                                              std::span<const std::string> steps);

}  // namespace quorvix::server::answer_check

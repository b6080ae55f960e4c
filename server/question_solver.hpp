#pragma once
// A solver for the question texts, written apart from the generators, for the tests: it reads a
// question as a student would (the expression or the story, and the closing sentence that names the
// answer's form), works out the answer exactly and writes it in that form.

#include <expected>
#include <string>
#include <string_view>

namespace quorvix::server::answer_check {

// The answer a student must type, worked out from the question text alone; an error names what
// could not be read or what a teacher would not write (a count of "1 apples", a tip of 80 %, a
// fraction asked for where the result is whole, a form example that gives the answer away).
[[nodiscard]] std::expected<std::string, std::string> solve_question(std::string_view question);

}  // namespace quorvix::server::answer_check

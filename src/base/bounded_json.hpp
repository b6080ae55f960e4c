#pragma once
// The one JSON reader for text from outside the process (the page's messages, service answers, files): it reads the
// whole text as one value in a single pass and refuses a value nested deeper than max_json_depth, so nothing that
// later walks a document (copying, comparing, writing it out) can run out of stack. Also a scanner that finds where a
// value ends in JSON text, strings skipped.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvix::base {

// Arrays and objects inside one another, counting the outermost.
inline constexpr std::size_t max_json_depth = 64;

// What a member named more than once in one object becomes.
enum class repeats {
    keep_last,  // its last value, as the library's own reader does
    discard,    // a discarded value (json::is_discarded), so a reader that asks for that member can refuse it
};

// Parses `text` as one JSON value with optional white space around it and nothing else. The error is the library's
// message, "nesting deeper than 64 levels", or the offset of a NUL byte. Any thread.
[[nodiscard]] std::expected<nlohmann::json, std::string> read_json(std::string_view text,
                                                                   repeats repeated = repeats::keep_last);
// The same, objects keeping their members in the order they were written.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> read_ordered_json(
    std::string_view text, repeats repeated = repeats::keep_last);

// The offset just past the value that starts at `start` in JSON text that has parsed already: past the closing quote
// of a string, the bracket that closes an array or object, or the last character of a number or literal.
[[nodiscard]] std::size_t end_of_value(std::string_view text, std::size_t start);

}  // namespace quorvix::base

/*
 * Builds authorised requests, words refusals, and turns JSON name lists into strings. When a list
 * element parses but does not fit its type, the position helpers scan the text again to find it,
 * since the parsed value no longer carries offsets.
 */
#include "services/questions_private.hpp"

#include "base/bounded_json.hpp"
#include "services/http_response.hpp"

namespace quorvix::services::detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

std::string line_and_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset + 1 - line_start);
}

}  // namespace

request authorised(const char* method, std::string url, const std::string& token, const endpoints& services) {
    request req;
    req.method = method;
    req.url = std::move(url);
    req.bearer = token;
    req.ca_file = services.ca_file;
    req.unix_socket = services.unix_socket;
    return req;
}

// With an unreadable body the text still ends in ": ", so the message keeps its form.
std::string status_error(const char* lead, const response& answer) {
    std::string body = answer.body_error ? std::string() : quoted_body(answer.text());
    return lead + status_text(answer.status) + ": " + body;
}

std::string position_of(std::string_view text, std::optional<std::size_t> index) {
    std::size_t i = skip_space(text, 0);
    if (!index || i >= text.size() || text[i] != '[') return line_and_column(text, i);
    // The text has parsed already, so each element ends where the scanner says, followed by a comma or the bracket.
    for (std::size_t element = 0; i < text.size(); ++element) {
        // On entry `i` is at the opening bracket or at the comma after the previous element, so i
        // + 1 steps past it.
        i = skip_space(text, i + 1);
        if (i >= text.size() || text[i] == ']') break;
        // Finding the end of the whole value keeps commas and brackets inside strings or nested
        // values from being taken for separators.
        std::size_t end = base::end_of_value(text, i);
        // `end` is one past the value, so end - 1 is its last character, such as an object's
        // closing brace.
        if (element == *index) return line_and_column(text, end - 1);
        i = skip_space(text, end);
    }
    return line_and_column(text, i);
}

std::expected<std::vector<std::string>, std::string> decode_names(std::string_view body) {
    auto names = decode_list<name>(body);
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> out;
    out.reserve(names->size());
    for (auto& n : *names) out.push_back(std::move(n.text));
    return out;
}

}  // namespace quorvix::services::detail

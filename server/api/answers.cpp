/*
 * Builds the JSON and plain-text answers that handlers return and turns request input into checked
 * values. Bad input comes back as an error text or an empty optional, never as a finished answer,
 * so the handler picks the status. A body goes through parse_object first and then string_member
 * once per field. The functions share no state.
 */
#include "api/answers.hpp"

#include "base/bounded_json.hpp"

#include <charconv>
#include <ctime>

namespace quorvix::server {

namespace {

constexpr std::size_t k_max_idempotency_key_bytes = 255;

}  // namespace

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

http_response json_answer(int status, const nlohmann::json& body) {
    return {.status = status, .content_type = "application/json", .body = dump(body), .headers = {}};
}

http_response text_answer(int status, std::string body) {
    return {.status = status, .content_type = "text/plain", .body = std::move(body), .headers = {}};
}

std::string iso8601_utc(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    // The length excludes the closing NUL: 0 seconds gives the 20 characters
    // "1970-01-01T00:00:00Z".
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, length};
}

result<nlohmann::json> parse_object(const http_request& req) {
    auto body = base::read_json(req.body);
    if (!body) return std::unexpected("The request body is not valid JSON");
    if (!body->is_object()) return std::unexpected("The request body must be a JSON object");
    return std::move(*body);
}

result<std::string> string_member(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end()) return std::unexpected(std::string("Missing member \"") + name + "\"");
    if (!member->is_string()) return std::unexpected(std::string("Member \"") + name + "\" must be a string");
    return member->get<std::string>();
}

// The view points into req, so it must not outlive the request.
result<std::string_view> idempotency_key(const http_request& req) {
    const std::string_view key = req.idempotency_key;
    if (key.size() > k_max_idempotency_key_bytes) return std::unexpected("The Idempotency-Key is too long");
    for (const unsigned char c : key) {
        if (c < 0x21 || c > 0x7e) return std::unexpected("The Idempotency-Key must be visible ASCII characters");
    }
    return key;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" yields 12 with end at the x and is refused
    // here. 18446744073709551616 (2^64) sets the error instead.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace quorvix::server

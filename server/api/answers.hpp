#pragma once
// The shapes of the services' answers and the parsing of what a request carries (JSON bodies, Idempotency-Key,
// numbers in the query); each error is the client-facing detail of a 400.

#include "common/result.hpp"
#include "storage/store.hpp"
#include "transport/https.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::server {

// `value` as JSON text; text that is not UTF-8 (a name decoded from a URL) is replaced instead of throwing, so one
// odd byte never turns into a 500.
[[nodiscard]] std::string dump(const nlohmann::json& value);
[[nodiscard]] std::string dump(const nlohmann::ordered_json& value);

[[nodiscard]] http_response json_answer(int status, const nlohmann::json& body);
[[nodiscard]] http_response text_answer(int status, std::string body);

// Seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ".
[[nodiscard]] std::string iso8601_utc(std::int64_t seconds);

// A JSON object body: one value, nothing after it.
[[nodiscard]] result<nlohmann::json> parse_object(const http_request& req);
[[nodiscard]] result<std::string> string_member(const nlohmann::json& object, const char* name);

// The Idempotency-Key of a write: visible ASCII, 1 to 255 characters (empty: none).
[[nodiscard]] result<std::string_view> idempotency_key(const http_request& req);

// A whole unsigned decimal number, nothing else.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A keyed write's answer: a repeat gets the first answer again, marked as such; a key reused for another write
// is refused (the answer to send instead).
template <class T>
[[nodiscard]] std::optional<http_response> repeat_answer(const keyed_write<T>& written, http_response& answer) {
    if (written.how == keyed_write<T>::outcome::conflict) {
        return json_error(422, "The Idempotency-Key was already used for a different request");
    }
    if (written.how == keyed_write<T>::outcome::replayed) answer.headers.emplace_back("Idempotent-Replayed", "true");
    return std::nullopt;
}

}  // namespace quorvix::server

#pragma once
// Request building and JSON list decoding shared by the question client (questions.cpp) and the skill client
// (progress.cpp). Not part of any public header.

#include "services/endpoints.hpp"
#include "services/http.hpp"
#include "structs/json_reader.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::services::detail {

// A request carrying the bearer credential and the configured trust store; callers add a body or a limit.
[[nodiscard]] request authorised(const char* method, std::string url, const std::string& token,
                                 const endpoints& services);

[[nodiscard]] inline bool is_success(long status) { return status >= 200 && status <= 299; }

// `lead` ("API returned " or "API error "), the status with its reason phrase, ": " and the body text, cut as
// quoted_body cuts it; a body that could not be read counts as empty.
[[nodiscard]] std::string status_error(const char* lead, const response& answer);

// " at line L column C" for the end of element `index` of the array in `text` (or of its first token when `index`
// is empty), so a record that does not fit can be found in the body like a syntax error can.
[[nodiscard]] std::string position_of(std::string_view text, std::optional<std::size_t> index);

// Topic and skill names come as a JSON array of strings.
struct name {
    std::string text;
    static std::expected<name, std::string> from_json(const structs::json& value) {
        if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
        return name{value.get<std::string>()};
    }
};

// Parses a whole body strictly and reads it as a JSON array whose elements R::from_json reads; the first element
// that does not fit fails the whole list.
template <class R>
std::expected<std::vector<R>, std::string> decode_list(std::string_view body) {
    auto doc = structs::parse_strict(body);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_array()) return std::unexpected("invalid type: expected an array" + position_of(body, std::nullopt));
    std::vector<R> out;
    out.reserve(doc->size());
    for (std::size_t i = 0; i < doc->size(); ++i) {
        auto item = R::from_json((*doc)[i]);
        if (!item) return std::unexpected(item.error() + position_of(body, i));
        out.push_back(std::move(*item));
    }
    return out;
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> decode_names(std::string_view body);

}  // namespace quorvix::services::detail

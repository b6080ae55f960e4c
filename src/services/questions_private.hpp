#pragma once
// Request building and decoding of the JSON lists that the question and skill clients share, shared by questions.cpp and progress.cpp.
// Not part of any public header.

#include "services/endpoints.hpp"
#include "services/http.hpp"
#include "structs/json_reader.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::services::detail {

// A request carrying the bearer credential and the configured trust store; callers add a body or a limit.
inline request authorised(const char* method, std::string url, const std::string& token, const endpoints& services) {
    request req;
    req.method = method;
    req.url = std::move(url);
    req.bearer = token;
    req.ca_file = services.ca_file;
    return req;
}

// A JSON array whose elements are read by R::from_json; the first bad element fails the whole list.
template <class R> std::expected<std::vector<R>, std::string> read_list(const structs::json& value) {
    if (!value.is_array()) return std::unexpected(std::string("invalid type: expected an array"));
    std::vector<R> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = R::from_json(value[i]);
        if (!item) return std::unexpected(item.error() + " in element " + std::to_string(i));
        out.push_back(std::move(*item));
    }
    return out;
}

// Topic and skill names come as a JSON array of strings.
struct name {
    std::string text;
    static std::expected<name, std::string> from_json(const structs::json& value) {
        if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
        return name{value.get<std::string>()};
    }
};

// Parses a whole body strictly and reads it as a list of R.
template <class R> std::expected<std::vector<R>, std::string> decode_list(std::string_view body) {
    auto doc = structs::parse_strict(body);
    if (!doc) return std::unexpected(doc.error());
    return read_list<R>(*doc);
}

inline std::expected<std::vector<std::string>, std::string> decode_names(std::string_view body) {
    auto names = decode_list<name>(body);
    if (!names) return std::unexpected(names.error());
    std::vector<std::string> out;
    out.reserve(names->size());
    for (auto& n : *names) out.push_back(std::move(n.text));
    return out;
}

}  // namespace quorvix::services::detail

#pragma once
// The strict JSON reader every record goes through: the whole text must be one JSON value, and a record member that
// is named twice is refused (the library alone would keep the last one). Members a record does not read are ignored,
// repeated or not. Both readers refuse a value nested deeper than max_depth, so no later step that walks a document
// (copying, comparing, writing it out) can run out of stack on one.

#include "base/bounded_json.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quorvix::structs {

using json = nlohmann::json;

// Arrays and objects inside one another, counting the outermost; records need three at most.
inline constexpr std::size_t max_depth = base::max_json_depth;

// Parses `text`; the error is a readable description with the line and column of the fault, or "nesting deeper than
// 64 levels". A member named more than once holds a discarded value, which `member` refuses. Any thread.
[[nodiscard]] std::expected<json, std::string> parse_strict(std::string_view text);

// Parses `text` as a plain JSON value, a repeated member keeping its last value; errors as for parse_strict.
[[nodiscard]] std::expected<json, std::string> parse_value(std::string_view text);

// The value of a required member of `object`, or "missing field `name`" / "duplicate field `name`".
[[nodiscard]] std::expected<const json*, std::string> member(const json& object, const char* name);

// The value of an optional member of `object`: nullptr when it is absent, "duplicate field `name`" when repeated.
[[nodiscard]] std::expected<const json*, std::string> optional_member(const json& object, const char* name);

// "invalid type for field `name`: <what value is>, expected <expected>", the message of every type check.
[[nodiscard]] std::string invalid_type(const char* name, const json& value, const char* expected);

// Required members of a record, with the type check and the message for a wrong type.
[[nodiscard]] std::expected<std::string, std::string> string_member(const json& object, const char* name);
[[nodiscard]] std::expected<bool, std::string> bool_member(const json& object, const char* name);
[[nodiscard]] std::expected<double, std::string> number_member(const json& object, const char* name);

// The same type checks for a value already found, `name` naming it in the message.
[[nodiscard]] std::expected<std::string, std::string> string_value(const json& value, const char* name);
[[nodiscard]] std::expected<double, std::string> number_value(const json& value, const char* name);
[[nodiscard]] std::expected<bool, std::string> bool_value(const json& value, const char* name);

}  // namespace quorvix::structs

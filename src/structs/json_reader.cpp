/*
 * Turns JSON text into values and picks typed members out of them, reporting failures as error
 * strings instead of exceptions. The *_member functions look a name up through member and pass the
 * value to the matching *_value function, which checks its type and words a mismatch through
 * invalid_type. Parse errors are shortened and cleaned before they reach a caller.
 */
#include "structs/json_reader.hpp"

#include "base/bounded_json.hpp"
#include "base/utf8.hpp"

namespace quorvix::structs {

namespace {

// The library prefixes its messages with "[json.exception.parse_error.101] "; the reader's users want the words. The
// message quotes the text read last, which comes from outside: it is cut to a few hundred bytes and made UTF-8.
std::string without_tag(std::string text) {
    // Text that has no closing "] " is left whole.
    if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    constexpr std::size_t longest = 512;
    // The cut counts bytes and may split a multi-byte character, so sanitize_utf8 has to run after
    // it.
    if (text.size() > longest) {
        text.resize(longest);
        text += " [\xE2\x80\xA6 cut]";
    }
    return base::sanitize_utf8(text);
}

// The three number types share one wording, as a reader of the message need not know how the
// number is stored.
const char* type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "an unknown value";
    }
}

std::expected<json, std::string> parse_with(std::string_view text, base::repeats repeated) {
    auto parsed = base::read_json(text, repeated);
    if (!parsed) return std::unexpected(without_tag(std::move(parsed.error())));
    return std::move(*parsed);
}

}  // namespace

// Goes with the is_discarded check in member, which reports such a field as a duplicate.
std::expected<json, std::string> parse_strict(std::string_view text) {
    return parse_with(text, base::repeats::discard);
}

std::expected<json, std::string> parse_value(std::string_view text) {
    return parse_with(text, base::repeats::keep_last);
}

// The pointer refers into `object` and is valid only while that value lives unchanged. A null
// member counts as present, so the caller's type check decides on it.
std::expected<const json*, std::string> member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
    if (it->is_discarded()) return std::unexpected(std::string("duplicate field `") + name + "`");
    return &*it;
}

// Absence is a success holding nullptr, so callers must test the pointer as well as the result. A
// discarded member is still an error.
std::expected<const json*, std::string> optional_member(const json& object, const char* name) {
    if (!object.contains(name)) return nullptr;
    return member(object, name);
}

// For {"ai": 1} read as a boolean this gives "invalid type for field `ai`: a number, expected a
// boolean".
std::string invalid_type(const char* name, const json& value, const char* expected) {
    return std::string("invalid type for field `") + name + "`: " + type_word(value) + ", expected " + expected;
}

std::expected<std::string, std::string> string_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    // The first star unwraps the expected, the second follows the pointer into the object.
    return string_value(**v, name);
}

std::expected<std::string, std::string> string_value(const json& value, const char* name) {
    // Checked first because get would throw on another type.
    if (!value.is_string()) return std::unexpected(invalid_type(name, value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> bool_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    return bool_value(**v, name);
}

std::expected<bool, std::string> bool_value(const json& value, const char* name) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(name, value, "a boolean"));
    return value.get<bool>();
}

std::expected<double, std::string> number_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    return number_value(**v, name);
}

std::expected<double, std::string> number_value(const json& value, const char* name) {
    // Integers pass too and are converted, so 3 gives 3.0; those beyond 2^53 may be rounded.
    if (!value.is_number()) return std::unexpected(invalid_type(name, value, "a number"));
    return value.get<double>();
}

}  // namespace quorvix::structs

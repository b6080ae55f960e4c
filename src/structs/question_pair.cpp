/*
 * Turns parsed JSON into QuestionPair and AnswerKey records, stopping at the first member that
 * does not fit. Required members go through the shared string_member check, optional ones through
 * the local helpers, which keep "absent" apart from "present but wrong". Each from_json fills a
 * local record and returns it only after the last check, so a caller gets a complete record or an
 * error text, never a half-filled one. A question's answer key is read by AnswerKey::from_json,
 * whose error is handed on unchanged.
 */
#include "structs/question_pair.hpp"

#include "structs/json_reader.hpp"

namespace quorvix::structs {

namespace {

// Three outcomes in one type: an error text for a repeated or wrongly typed member, an empty
// optional for an absent one, and otherwise the value.
template <class T>
using read = std::expected<std::optional<T>, std::string>;

read<std::string> optional_string(const json& object, const char* name) {
    auto v = optional_member(object, name);
    if (!v) return std::unexpected(v.error());
    // This compares the pointer, not the JSON value: a null pointer means the member is absent. A
    // member written as null has a pointer, goes on to string_value and is refused there.
    if (*v == nullptr) return std::nullopt;
    auto text = string_value(**v, name);
    if (!text) return std::unexpected(text.error());
    return std::move(*text);
}

read<bool> optional_bool(const json& object, const char* name) {
    auto v = optional_member(object, name);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::nullopt;
    auto flag = bool_value(**v, name);
    if (!flag) return std::unexpected(flag.error());
    return *flag;
}

// An empty array yields an empty vector and not an absent value, so "solution":[] is still written
// out later as [].
read<std::vector<std::string>> optional_strings(const json& object, const char* name) {
    auto v = optional_member(object, name);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::nullopt;
    const json& list = **v;
    if (!list.is_array()) return std::unexpected(invalid_type(name, list, "an array of strings"));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& item : list) {
        // One wrong item refuses the whole list. The message names the list but describes the
        // item: ["a",2] under `solution` gives "a number, expected an array of strings".
        if (!item.is_string()) return std::unexpected(invalid_type(name, item, "an array of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A count of decimal places: a JSON integer of zero or more; 1.0 or -1 is refused like any other wrong value.
read<std::uint64_t> optional_places(const json& object, const char* name) {
    auto v = optional_member(object, name);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr) return std::nullopt;
    const json& count = **v;
    // The parser stores 2 as unsigned, -1 as signed and 1.0 as floating point, so this one test
    // covers both sign and form. A json built in code from a signed int is refused too, even when
    // it is positive.
    if (!count.is_number_unsigned()) return std::unexpected(invalid_type(name, count, "an integer of zero or more"));
    return count.get<std::uint64_t>();
}

}  // namespace

// The order of the reads decides which error is reported when several members are wrong: `kind`
// first, then `value`, then the optional ones in declaration order.
std::expected<AnswerKey, std::string> AnswerKey::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type("key", value, "an object"));
    AnswerKey key;
    auto kind = string_member(value, "kind");
    if (!kind) return std::unexpected(kind.error());
    key.kind = std::move(*kind);
    auto canonical = string_member(value, "value");
    if (!canonical) return std::unexpected(canonical.error());
    key.value = std::move(*canonical);
    auto lowest_terms = optional_bool(value, "lowest_terms");
    if (!lowest_terms) return std::unexpected(lowest_terms.error());
    // The right side is itself an optional, so an absent member stays absent in the record and
    // does not turn into false.
    key.lowest_terms = *lowest_terms;
    auto places = optional_places(value, "places");
    if (!places) return std::unexpected(places.error());
    key.places = *places;
    auto units = optional_strings(value, "units");
    if (!units) return std::unexpected(units.error());
    key.units = std::move(*units);
    auto variable = optional_string(value, "variable");
    if (!variable) return std::unexpected(variable.error());
    key.variable = std::move(*variable);
    auto form_required = optional_bool(value, "form_required");
    if (!form_required) return std::unexpected(form_required.error());
    key.form_required = *form_required;
    return key;
}

std::expected<QuestionPair, std::string> QuestionPair::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a question object"));
    QuestionPair pair;
    auto question = string_member(value, "question");
    if (!question) return std::unexpected(question.error());
    pair.question = std::move(*question);
    auto answer = string_member(value, "answer");
    if (!answer) return std::unexpected(answer.error());
    pair.answer = std::move(*answer);
    auto hint = optional_string(value, "hint");
    if (!hint) return std::unexpected(hint.error());
    pair.hint = std::move(*hint);
    auto solution = optional_strings(value, "solution");
    if (!solution) return std::unexpected(solution.error());
    pair.solution = std::move(*solution);
    auto key = optional_member(value, "key");
    if (!key) return std::unexpected(key.error());
    // Only an absent key skips this block; "key":null enters it and is refused as not being an
    // object.
    if (*key != nullptr) {
        auto read_key = AnswerKey::from_json(**key);
        if (!read_key) return std::unexpected(read_key.error());
        pair.key = std::move(*read_key);
    }
    return pair;
}

}  // namespace quorvix::structs

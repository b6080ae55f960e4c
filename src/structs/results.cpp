/*
 * Reads an assessment verdict from a JSON object, checking `topic` before `correct` and returning
 * the first error; the result is built only once both have passed, so `correct` never falls back
 * to its default.
 */
#include "structs/results.hpp"

#include "structs/json_reader.hpp"

namespace quorvix::structs {

std::expected<AssesmentResult, std::string> AssesmentResult::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a result object"));
    auto topic = string_member(value, "topic");
    if (!topic) return std::unexpected(topic.error());
    auto correct = bool_member(value, "correct");
    if (!correct) return std::unexpected(correct.error());
    return AssesmentResult{std::move(*topic), *correct};
}

}  // namespace quorvix::structs

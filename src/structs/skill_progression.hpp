#pragma once
// A student's progression in one skill as the knowledge-tracing service keeps it: the current value, and dated
// entries of its history. The same JSON form travels from the service to the page.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct SkillProgression {
    std::string skill_name;
    double progression = 0.0;

    // An object with every member (others ignored), or an array of the values in member order. Any JSON number is
    // accepted as progression.
    [[nodiscard]] static std::expected<SkillProgression, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const SkillProgression&, const SkillProgression&) = default;
};

struct SkillProgressionWithDate {
    std::string skill_name;
    double progression = 0.0;
    std::string recorded_at;  // the service's own date-time text, passed on unparsed

    // As SkillProgression::from_json, with recorded_at as a third required string.
    [[nodiscard]] static std::expected<SkillProgressionWithDate, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const SkillProgressionWithDate&, const SkillProgressionWithDate&) = default;
};

// Written with the members in declaration order when the document keeps order (ordered_json).
template <class Json>
void to_json(Json& out, const SkillProgression& record) {
    out = Json::object();
    out["skill_name"] = record.skill_name;
    out["progression"] = record.progression;
}

template <class Json>
void to_json(Json& out, const SkillProgressionWithDate& record) {
    out = Json::object();
    out["skill_name"] = record.skill_name;
    out["progression"] = record.progression;
    out["recorded_at"] = record.recorded_at;
}

}  // namespace quorvix::structs

#include "structs/skill_progression.hpp"

#include "structs/json_reader.hpp"

#include <initializer_list>

namespace quorvix::structs {

namespace {

// The service may send a record as an array of its values in member order; naming them lets one reader serve both.
std::expected<json, std::string> as_object(const json& value, std::initializer_list<const char*> names) {
    if (value.is_object()) return value;
    if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a skill object or array"));
    if (value.size() != names.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                               std::to_string(names.size()) + " values");
    }
    json object = json::object();
    std::size_t i = 0;
    for (const char* name : names) object[name] = value[i++];
    return object;
}

}  // namespace

std::expected<SkillProgression, std::string> SkillProgression::from_json(const nlohmann::json& value) {
    auto object = as_object(value, {"skill_name", "progression"});
    if (!object) return std::unexpected(object.error());
    auto name = string_member(*object, "skill_name");
    if (!name) return std::unexpected(name.error());
    auto progression = number_member(*object, "progression");
    if (!progression) return std::unexpected(progression.error());
    return SkillProgression{std::move(*name), *progression};
}

std::expected<SkillProgressionWithDate, std::string> SkillProgressionWithDate::from_json(const nlohmann::json& value) {
    auto object = as_object(value, {"skill_name", "progression", "recorded_at"});
    if (!object) return std::unexpected(object.error());
    auto name = string_member(*object, "skill_name");
    if (!name) return std::unexpected(name.error());
    auto progression = number_member(*object, "progression");
    if (!progression) return std::unexpected(progression.error());
    auto recorded_at = string_member(*object, "recorded_at");
    if (!recorded_at) return std::unexpected(recorded_at.error());
    return SkillProgressionWithDate{std::move(*name), *progression, std::move(*recorded_at)};
}

}  // namespace quorvix::structs

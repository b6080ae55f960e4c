/*
 * Reads skill records that arrive either as an object or as an array of values. The fields class
 * hides the difference: its `of` checks the outer shape once, and its readers then pick a value by
 * name or by position. Both from_json methods read their members in declaration order and stop at
 * the first error.
 */
#include "structs/skill_progression.hpp"

#include "structs/json_reader.hpp"

#include <cstddef>

namespace quorvix::structs {

namespace {

// The service may send a record as an array of its values in member order. The record is read where it lies: a copy
// of an untrusted value would cost as much as the value, whatever the record reads of it.
class fields {
  public:
    // The exact length check is what keeps the later indexing in range: ["F"] with a count of 2
    // ends here as "invalid length 1, expected an array of 2 values". An object passes unchecked,
    // since its members are looked up by name.
    static std::expected<fields, std::string> of(const json& value, std::size_t count) {
        if (value.is_object()) return fields(value);
        if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a skill object or array"));
        if (value.size() != count) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected an array of " +
                                   std::to_string(count) + " values");
        }
        return fields(value);
    }

    // For an array, `index` finds the value and `name` serves only the error message; for an
    // object, `index` is unused. The index must be below the count given to `of`.
    [[nodiscard]] std::expected<std::string, std::string> string(std::size_t index, const char* name) const {
        if (m_record->is_object()) return string_member(*m_record, name);
        return string_value((*m_record)[index], name);
    }

    [[nodiscard]] std::expected<double, std::string> number(std::size_t index, const char* name) const {
        if (m_record->is_object()) return number_member(*m_record, name);
        return number_value((*m_record)[index], name);
    }

  private:
    explicit fields(const json& record) : m_record(&record) {}
    // Points into the caller's document, which has to outlive this object.
    const json* m_record;
};

}  // namespace

std::expected<SkillProgression, std::string> SkillProgression::from_json(const nlohmann::json& value) {
    auto record = fields::of(value, 2);
    if (!record) return std::unexpected(record.error());
    auto name = record->string(0, "skill_name");
    if (!name) return std::unexpected(name.error());
    auto progression = record->number(1, "progression");
    if (!progression) return std::unexpected(progression.error());
    return SkillProgression{std::move(*name), *progression};
}

std::expected<SkillProgressionWithDate, std::string> SkillProgressionWithDate::from_json(const nlohmann::json& value) {
    // The count must equal the number of members read below, whose positions 0 to 2 are the array
    // form's order. A new member needs a larger count and the next position.
    auto record = fields::of(value, 3);
    if (!record) return std::unexpected(record.error());
    auto name = record->string(0, "skill_name");
    if (!name) return std::unexpected(name.error());
    auto progression = record->number(1, "progression");
    if (!progression) return std::unexpected(progression.error());
    auto recorded_at = record->string(2, "recorded_at");
    if (!recorded_at) return std::unexpected(recorded_at.error());
    return SkillProgressionWithDate{std::move(*name), *progression, std::move(*recorded_at)};
}

}  // namespace quorvix::structs

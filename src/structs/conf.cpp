/*
 * Reads the setting from an object or a one-element array and writes it as an object, so what is
 * written can be read back.
 */
#include "structs/conf.hpp"

#include "structs/json_reader.hpp"

namespace quorvix::structs {

std::expected<Conf, std::string> Conf::from_json(const nlohmann::json& value) {
    if (value.is_array()) {
        // The length is checked before element 0 is touched: [true] is accepted, while [] and
        // [true, false] fail.
        if (value.size() != 1) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 1 element");
        }
        if (!value[0].is_boolean())
            return std::unexpected(std::string("invalid type for field `ai`, expected a boolean"));
        return Conf{value[0].get<bool>()};
    }
    if (!value.is_object()) return std::unexpected(std::string("invalid type, expected an object with field `ai`"));
    auto ai = bool_member(value, "ai");
    if (!ai) return std::unexpected(ai.error());
    return Conf{*ai};
}

std::string Conf::written_form() const { return nlohmann::ordered_json{{"ai", ai}}.dump(2); }

}  // namespace quorvix::structs

/*
 * Builds an Info from a JSON object through string_member, passing its error texts on unchanged.
 */
#include "structs/info.hpp"

#include "structs/json_reader.hpp"

namespace quorvix::structs {

std::expected<Info, std::string> Info::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object for Info"));
    // Members are checked in this order and the first failure is returned, so an object lacking
    // all three reports first_name.
    auto first = string_member(value, "first_name");
    if (!first) return std::unexpected(first.error());
    auto last = string_member(value, "last_name");
    if (!last) return std::unexpected(last.error());
    auto user = string_member(value, "username");
    if (!user) return std::unexpected(user.error());
    return Info{std::move(*first), std::move(*last), std::move(*user)};
}

}  // namespace quorvix::structs

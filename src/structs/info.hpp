#pragma once
// The signed-in user's account information as the knowledge-tracing service reports it and the page receives it:
// read strictly from the service, written back with its members in a fixed order.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct Info {
    std::string first_name;
    std::string last_name;
    std::string username;

    // Every member required as a string; members it does not have are ignored. The error names the faulty member.
    [[nodiscard]] static std::expected<Info, std::string> from_json(const nlohmann::json& value);

    bool operator==(const Info&) const = default;
};

// {"first_name":…,"last_name":…,"username":…} in that order.
template <class Json>
void to_json(Json& out, const Info& info) {
    out = Json{{"first_name", info.first_name}, {"last_name", info.last_name}, {"username", info.username}};
}

}  // namespace quorvix::structs

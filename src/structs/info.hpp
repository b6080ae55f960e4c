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

// {"first_name":…,"last_name":…,"username":…} in that order (nlohmann::json keeps members sorted by name, which is
// this order).
void to_json(nlohmann::json& out, const Info& info);

}  // namespace quorvix::structs

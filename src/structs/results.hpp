#pragma once
// The page's verdict on one answered assessment question: the topic, used as the skill name when it is reported,
// and whether the answer was judged correct.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct assesment_result {
    std::string topic;
    bool correct = false;

    // Both members required with their types; other members are ignored.
    [[nodiscard]] static std::expected<assesment_result, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const assesment_result&, const assesment_result&) = default;
};

}  // namespace quorvix::structs

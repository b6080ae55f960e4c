#pragma once
// The page's verdict on one answered assessment question: the topic, used as the skill name when it is reported,
// and whether the answer was judged correct.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct AssesmentResult {
    std::string topic;
    bool correct = false;

    // Both members required with their types; other members are ignored.
    [[nodiscard]] static std::expected<AssesmentResult, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const AssesmentResult&, const AssesmentResult&) = default;
};

}  // namespace quorvix::structs

#pragma once
// The question-mode setting as stored in "conf.json": {"ai": bool}, true meaning AI-generated questions.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct Conf {
    bool ai = false;

    // An object with a boolean "ai" (other members ignored) or an array holding exactly one boolean.
    [[nodiscard]] static std::expected<Conf, std::string> from_json(const nlohmann::json& value);

    // The only layout ever written: two-space indented, no trailing line feed (16 bytes for true, 17 for false).
    [[nodiscard]] std::string written_form() const;
};

}  // namespace quorvix::structs

#pragma once
// The steps that the two question commands share before they ask the service: the token, then the question mode.

#include "auth/startup.hpp"
#include "services/endpoints.hpp"
#include "settings/question_type.hpp"

#include <expected>
#include <string>

namespace quorvix::questions {

struct generation_request {
    std::string token;
    bool ai = false;
};

// The setting is read only once a token is in hand, so a signed-out user never creates conf.json through this.
[[nodiscard]] inline std::expected<generation_request, std::string> prepare_generation(
    const services::endpoints& services, const std::string& app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    auto ai = settings::read_question_type(app_data_dir);
    if (!ai) return std::unexpected(ai.error());
    return generation_request{std::move(*token), *ai};
}

}  // namespace quorvix::questions

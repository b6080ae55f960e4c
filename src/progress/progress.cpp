/*
 * Each command hands auth::with_token the one service call it wants made and returns the outcome
 * as its own, so the token step is written nowhere in this code. The service calls are lambdas
 * that take the token as their argument and reach the endpoints and the command's other arguments
 * by reference.
 */
#include "progress/progress.hpp"

#include "auth/with_token.hpp"
#include "services/progress.hpp"

namespace quorvix::progress {

std::expected<std::vector<structs::SkillProgression>, std::string> handle_fetch_progression(
    const services::endpoints& services, std::string app_data_dir) {
    return auth::with_token(services, app_data_dir,
                            [&](const std::string& token) { return services::get_progression(services, token); });
}

std::expected<std::vector<std::string>, std::string> handle_fetch_historical_skills(const services::endpoints& services,
                                                                                    std::string app_data_dir) {
    return auth::with_token(services, app_data_dir,
                            [&](const std::string& token) { return services::get_historical_skills(services, token); });
}

std::expected<std::vector<structs::SkillProgressionWithDate>, std::string> handle_fetch_skill_history(
    const services::endpoints& services, std::string app_data_dir, std::string skill_name) {
    // skill_name is captured by reference and belongs to this call, so the lambda must run before
    // the command returns and must not be stored.
    return auth::with_token(services, app_data_dir, [&](const std::string& token) {
        return services::get_skill_history(services, token, skill_name);
    });
}

std::expected<void, std::string> handle_update_progression(const services::endpoints& services,
                                                           std::string app_data_dir, std::string skill, bool correct) {
    return auth::with_token(services, app_data_dir, [&](const std::string& token) {
        return services::update_progression(services, token, skill, correct);
    });
}

}  // namespace quorvix::progress

/*
 * Each of the three commands obtains its own token and returns early with that step's error, so
 * the progress client is called only with a token in hand. Nothing is kept here between calls, and
 * the client's result already has the command's return type, so its list or error needs no
 * conversion.
 */
#include "progress/fetch.hpp"

#include "auth/startup.hpp"
#include "services/progress.hpp"

namespace quorvix::progress {

std::expected<std::vector<structs::SkillProgression>, std::string> handle_fetch_progression(
    const services::endpoints& services, std::string app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    return services::get_progression(services, *token);
}

std::expected<std::vector<std::string>, std::string> handle_fetch_historical_skills(const services::endpoints& services,
                                                                                    std::string app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    return services::get_historical_skills(services, *token);
}

std::expected<std::vector<structs::SkillProgressionWithDate>, std::string> handle_fetch_skill_history(
    const services::endpoints& services, std::string app_data_dir, std::string skill_name) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    // The name goes on as given: an empty one is not refused here.
    return services::get_skill_history(services, *token, skill_name);
}

}  // namespace quorvix::progress

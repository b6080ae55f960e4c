/*
 * Obtains the access token for the data directory and then asks the question service for its
 * topics, so a token failure ends the command before the topics are requested.
 */
#include "questions/topics.hpp"

#include "auth/startup.hpp"
#include "services/questions.hpp"

namespace quorvix::questions {

std::expected<std::vector<std::string>, std::string> handle_fetch_topics(const services::endpoints& services,
                                                                         std::string app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    return services::get_topics(services, *token);
}

}  // namespace quorvix::questions

/*
 * Obtains a token, then reports the one outcome with it. A failed token step returns before
 * anything is reported, and the client's result is returned as it stands.
 */
#include "progress/update.hpp"

#include "auth/startup.hpp"
#include "services/progress.hpp"

namespace quorvix::progress {

std::expected<void, std::string> handle_update_progression(const services::endpoints& services,
                                                           std::string app_data_dir, std::string skill, bool correct) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    return services::update_progression(services, *token, skill, correct);
}

}  // namespace quorvix::progress

/*
 * Trades the name and password for a refresh token and that for an access token, then stores both
 * as a pair; the first failure ends the chain, so a refused exchange never reaches the store.
 */
#include "auth/signin.hpp"

#include "auth/token_store.hpp"
#include "services/account.hpp"

namespace quorvix::auth {

std::expected<void, std::string> signin(const services::endpoints& services, const std::string& app_data_dir,
                                        const std::string& username, const std::string& password) {
    auto refresh_token = services::get_refresh_token(services, username, password);
    if (!refresh_token) return std::unexpected(refresh_token.error().text());
    auto access_token = services::get_jwt_token(services, *refresh_token);
    if (!access_token) return std::unexpected(access_token.error().text());
    auto stored = store_token_pair(app_data_dir, *refresh_token, *access_token);
    if (!stored) return std::unexpected(stored.error().text());
    return {};
}

}  // namespace quorvix::auth

/*
 * Gets a token for the sign-in under app_data_dir, then asks the account client with it; without a
 * token the account request is not made.
 */
#include "details/account.hpp"

#include "auth/startup.hpp"
#include "services/account.hpp"

namespace quorvix::details {

std::expected<structs::Info, std::string> get_account_details(const services::endpoints& services,
                                                              const std::string& app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    auto info = services::get_account_info(services, *token);
    // Unlike the token error, this one is an object and needs text().
    if (!info) return std::unexpected(info.error().text());
    return std::move(*info);
}

}  // namespace quorvix::details

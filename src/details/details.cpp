/*
 * Three commands that each hand their work to the token store or the account client and report
 * failure as a plain string. Only the details command obtains a token; sign-up passes none to its
 * client, and sign-out takes no endpoints at all.
 */
#include "details/details.hpp"

#include "auth/startup.hpp"
#include "auth/token_store.hpp"
#include "services/account.hpp"

namespace quorvix::details {

std::expected<void, std::string> handle_sign_up(const services::endpoints& services, const std::string& first_name,
                                                const std::string& last_name, const std::string& username,
                                                const std::string& password) {
    auto done = services::sign_up(services, first_name, last_name, username, password);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

std::expected<void, std::string> handle_sign_out(const std::string& app_data_dir) {
    return auth::remove_token_files(app_data_dir);
}

std::expected<structs::Info, std::string> get_account_details(const services::endpoints& services,
                                                              const std::string& app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    auto info = services::get_account_info(services, *token);
    // The client's error is an object, so text() turns it into the string that the token step
    // above already has.
    if (!info) return std::unexpected(info.error().text());
    return std::move(*info);
}

}  // namespace quorvix::details

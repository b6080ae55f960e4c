/*
 * Forwards the registration to the account client without a token. The client's error object
 * becomes text, and whatever it returns on success is dropped for an empty result.
 */
#include "details/signup.hpp"

#include "services/account.hpp"

namespace quorvix::details {

std::expected<void, std::string> handle_sign_up(const services::endpoints& services, const std::string& first_name,
                                                const std::string& last_name, const std::string& username,
                                                const std::string& password) {
    auto done = services::sign_up(services, first_name, last_name, username, password);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

}  // namespace quorvix::details

#include "auth/signin.hpp"

#include "services/account.hpp"

namespace quorvix::auth {

std::expected<void, std::string> signin(const services::endpoints& services, const std::string& app_data_dir,
                                        const std::string& username, const std::string& password) {
    auto done = services::sign_in(services, app_data_dir, username, password);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

}  // namespace quorvix::auth

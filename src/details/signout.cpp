/*
 * Hands the sign-out to the token store and returns its result untouched.
 */
#include "details/signout.hpp"

#include "auth/token_store.hpp"

namespace quorvix::details {

std::expected<void, std::string> handle_sign_out(const std::string& app_data_dir) {
    return auth::remove_token_files(app_data_dir);
}

}  // namespace quorvix::details

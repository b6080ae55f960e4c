#pragma once
// The get_account_details command: the signed-in user's name and user name, for the main menu greeting and the
// assessment screen.

#include "services/endpoints.hpp"
#include "structs/info.hpp"

#include <expected>
#include <string>

namespace quorvix::details {

// The account's Info. The error is fetch_jwt_token's, unchanged, or the text form of an account error. Worker thread.
[[nodiscard]] std::expected<structs::Info, std::string> get_account_details(const services::endpoints& services,
                                                                            const std::string& app_data_dir);

}  // namespace quorvix::details

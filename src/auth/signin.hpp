#pragma once
// The signin command: logs in with a user name and password and keeps the resulting refresh and access tokens in
// the application data directory.

#include "services/endpoints.hpp"

#include <expected>
#include <string>

namespace quorvix::auth {

// Null on success. The error is the text form of an account error ("Post error: Failed to signin: …" when the
// service cannot be reached); a failed request writes no file. Worker thread.
[[nodiscard]] std::expected<void, std::string> signin(const services::endpoints& services,
                                                      const std::string& app_data_dir, const std::string& username,
                                                      const std::string& password);

}  // namespace quorvix::auth

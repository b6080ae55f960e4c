#pragma once
// The handle_sign_up command: registers a new account. It signs no one in and writes no file.

#include "services/endpoints.hpp"

#include <expected>
#include <string>

namespace quorvix::details {

// Null when the service answered 201; otherwise the text form of an account error. Worker thread.
[[nodiscard]] std::expected<void, std::string> handle_sign_up(const services::endpoints& services,
                                                              const std::string& first_name,
                                                              const std::string& last_name, const std::string& username,
                                                              const std::string& password);

}  // namespace quorvix::details

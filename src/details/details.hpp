#pragma once
// The account commands: sign-up, sign-out and the signed-in user's details. Sign-up and sign-out sign no one in;
// sign-out is local only and the service is not told.

#include "services/endpoints.hpp"
#include "structs/info.hpp"

#include <expected>
#include <string>

namespace quorvix::details {

// Registers a new account and writes no file. Null when the service answered 201; otherwise the text form of an
// account error. Worker thread.
[[nodiscard]] std::expected<void, std::string> handle_sign_up(const services::endpoints& services,
                                                              const std::string& first_name,
                                                              const std::string& last_name, const std::string& username,
                                                              const std::string& password);

// Forgets the sign-in by deleting both token files. Null once neither token file exists (a file already gone counts
// as deleted). The error is the operating system's text, with no prefix, for a file that could not be deleted. Any
// thread; waits for a token write in progress.
[[nodiscard]] std::expected<void, std::string> handle_sign_out(const std::string& app_data_dir);

// The account's Info, for the main menu greeting and the assessment screen. The error is fetch_jwt_token's,
// unchanged, or the text form of an account error. Worker thread.
[[nodiscard]] std::expected<structs::Info, std::string> get_account_details(const services::endpoints& services,
                                                                            const std::string& app_data_dir);

}  // namespace quorvix::details

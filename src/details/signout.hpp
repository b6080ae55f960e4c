#pragma once
// The handle_sign_out command: forgets the sign-in by deleting both token files. Local only; the service is not
// told.

#include <expected>
#include <string>

namespace quorvix::details {

// Null once neither token file exists (a file already gone counts as deleted). The error is the operating system's
// text, with no prefix, for a file that could not be deleted. Any thread; waits for a token write in progress.
[[nodiscard]] std::expected<void, std::string> handle_sign_out(const std::string& app_data_dir);

}  // namespace quorvix::details

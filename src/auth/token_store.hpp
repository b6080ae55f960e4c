#pragma once
// The token files "refresh.txt" and "jwt.txt" in the application data directory, and the lock that keeps a sign-in,
// a sign-out and a token exchange from interleaving their writes. Blocking file access: call from a worker.

#include "base/files.hpp"

#include <expected>
#include <string>

namespace quorvix::auth {

// A token file that could not be made, written or put in place; `message` starts with the step's fixed prefix.
struct store_error {
    std::string message;

    // "File error: " followed by the message, the form in which the account commands report it.
    [[nodiscard]] std::string text() const;
};

template <class T>
using store_result = std::expected<T, store_error>;

// Replaces "jwt.txt" with exactly `token` (mode 0600), creating the directory first. File errors only.
[[nodiscard]] store_result<void> set_jwt_token(const std::string& app_data_dir, const std::string& token);

// Saves the result of exchanging `refresh_token`, unless a sign-out or a new sign-in has replaced "refresh.txt" in
// the meantime: then nothing is written and the result is false.
[[nodiscard]] store_result<bool> store_exchanged_token(const std::string& app_data_dir,
                                                       const std::string& refresh_token, const std::string& token);

// Creates the directory, then puts "refresh.txt" and "jwt.txt" in place together: both are written to temporary
// files first, and a failure to write or place either leaves both previous files as they were. File errors only.
[[nodiscard]] store_result<void> store_token_pair(const std::string& app_data_dir, const std::string& refresh_token,
                                                  const std::string& access_token);

// The content of "refresh.txt", unchanged; the error is the operating system's text.
[[nodiscard]] std::expected<std::string, std::string> read_refresh_token(const std::string& app_data_dir);

// "jwt.txt" read whole as UTF-8 text.
[[nodiscard]] base::file_content read_jwt_token(const std::string& app_data_dir);

// Deletes both token files, a missing file counting as deleted; the error is the operating system's text for the
// first file that could not be deleted (the other one is still tried).
[[nodiscard]] std::expected<void, std::string> remove_token_files(const std::string& app_data_dir);

}  // namespace quorvix::auth

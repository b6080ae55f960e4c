#pragma once
// File helpers for the data directory: private directories, and files written whole
// through a temporary file and a rename so that a crash never leaves half a key behind.

#include "crypto.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvix::server {

// Creates the directory and its parents; a directory this call creates gets mode 0700.
[[nodiscard]] result<void> make_private_directory(const std::filesystem::path& dir);

// Writes `content` to `file` atomically with the given permission bits (e.g. 0600 for keys).
[[nodiscard]] result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content,
                                                 unsigned mode);

[[nodiscard]] result<std::string> read_file(const std::filesystem::path& file);

}  // namespace quorvix::server

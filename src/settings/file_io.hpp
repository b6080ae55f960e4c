#pragma once
// Whole-file reading and writing for the small files the backend keeps. Writes go to a temporary file in the same
// directory that is renamed over the target, so a crash or a concurrent writer never leaves a half-written file.

#include <sys/types.h>

#include <expected>
#include <string>

namespace quorvix::settings {

// The whole file, checked to be UTF-8; the error is the operating system's text (or a note on invalid UTF-8).
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::string& path);

// Replaces `path` with exactly `bytes`, the file having `mode` from the moment it exists. The directory is not
// created; the error is the operating system's text and nothing is left behind. Any thread.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::string& path, const std::string& bytes,
                                                                    mode_t mode);

}  // namespace quorvix::settings

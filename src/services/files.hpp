#pragma once
// Whole-file reading and writing for the small files the backend keeps (tokens, settings). A write goes to a
// temporary file in the same directory that is renamed over the target, so a crash or a concurrent writer never
// leaves a half-written or mixed file.

#include <sys/types.h>

#include <expected>
#include <string>

namespace quorvix::services {

// The operating system's description of an error number.
[[nodiscard]] std::string os_text(int err);

// A file read whole as UTF-8 text; `opened` is false when the file could not be opened at all.
struct text_file {
    bool opened = false;
    std::expected<std::string, std::string> content;  // the error is the operating system's text
};

// Reads `path` whole and checks it is UTF-8. Any thread.
[[nodiscard]] text_file read_text_file(const std::string& path);

struct write_failure {
    enum class stage { create, write, exists };  // exists: `overwrite` was false and the file was already there
    stage at = stage::create;  // create: the temporary file could not be made or not put in place; write: the bytes
    std::string message;       // the operating system's text
};

// Replaces `path` with exactly `bytes`; the file has `mode` from the moment it exists. The directory is not created.
// With `overwrite` false an existing file is kept and the result is a failure at stage::exists. On failure nothing is
// left behind and the old file is untouched. Any thread.
[[nodiscard]] std::expected<void, write_failure> replace_file(const std::string& path, const std::string& bytes,
                                                              mode_t mode, bool overwrite = true);

}  // namespace quorvix::services

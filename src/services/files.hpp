#pragma once
// Whole-file reading and writing for the small files the backend keeps (tokens, settings). A write goes to a
// temporary file in the same directory that is renamed over the target, so a crash or a concurrent writer never
// leaves a half-written or mixed file.

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>

namespace quorvix::services {

// The operating system's description of an error number.
[[nodiscard]] std::string os_text(int err);

// A file read whole as UTF-8 text; `opened` is false when the file could not be opened at all.
struct text_file {
    bool opened = false;
    std::expected<std::string, std::string> content;  // the error is the operating system's text
};

// What read_text_file reports for a path that exists but is no regular file (a FIFO, a device, a directory).
inline constexpr const char* not_a_regular_file = "Not a regular file";

// Reads `path` whole and checks it is UTF-8. Only a regular file is read: the file is opened without waiting (a FIFO
// in its place cannot block the caller) and anything else is refused with not_a_regular_file. Any thread.
[[nodiscard]] text_file read_text_file(const std::string& path);

struct write_failure {
    enum class stage { create, write, exists };  // exists: `overwrite` was false and the file was already there
    stage at = stage::create;  // create: the temporary file could not be made or not put in place; write: the bytes
    std::string message;       // the operating system's text
};

// A file written whole to a temporary name beside `path`, put in place only by commit, so that several files can be
// written first and put in place together. Dropping it uncommitted removes the temporary file. Any thread.
class staged_file {
  public:
    // Writes `bytes` with `mode` from the moment the file exists. Fails at stage::create when the temporary file cannot
    // be made, stage::write when the bytes cannot be written.
    [[nodiscard]] static std::expected<staged_file, write_failure> write(const std::string& path,
                                                                         const std::string& bytes, mode_t mode);

    staged_file(staged_file&& other) noexcept;
    staged_file& operator=(staged_file&&) = delete;
    ~staged_file();

    // Renames the file over `path`; fails at stage::create, the old file untouched.
    [[nodiscard]] std::expected<void, write_failure> commit();
    // Puts the file at `path` only if nothing is there (stage::exists otherwise).
    [[nodiscard]] std::expected<void, write_failure> commit_if_absent();

  private:
    staged_file(std::string path, std::string temporary) : m_path(std::move(path)), m_temporary(std::move(temporary)) {}
    std::string m_path;
    std::string m_temporary;  // empty once committed
};

// Replaces `path` with exactly `bytes`; the file has `mode` from the moment it exists. The directory is not created.
// With `overwrite` false an existing file is kept and the result is a failure at stage::exists. On failure nothing is
// left behind and the old file is untouched. Any thread.
[[nodiscard]] std::expected<void, write_failure> replace_file(const std::string& path, const std::string& bytes,
                                                              mode_t mode, bool overwrite = true);

}  // namespace quorvix::services

#pragma once
// Whole-file reading and writing for the small files the app and the server keep (tokens, settings, keys). A write
// goes to a uniquely named temporary file in the same directory that is renamed over the target, and the directory
// is synced after, so a crash or a concurrent writer never leaves a half-written or mixed file.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvix::base {

// The operating system's description of an error number.
[[nodiscard]] std::string os_text(int err);

// A file read whole; `opened` is false when the file could not be opened at all.
struct file_content {
    bool opened = false;
    std::expected<std::string, std::string> content;  // the error is the operating system's text
};

// What read_file reports for a path that exists but is no regular file (a FIFO, a device, a directory).
inline constexpr const char* not_a_regular_file = "Not a regular file";

// Reads `path` whole as bytes. Only a regular file is read: the file is opened without waiting (a FIFO in its place
// cannot block the caller) and anything else is refused with not_a_regular_file. Any thread.
[[nodiscard]] file_content read_file(const std::string& path);

// read_file, and the content must be UTF-8 (else the error is the text of EILSEQ). Any thread.
[[nodiscard]] file_content read_text_file(const std::string& path);

struct write_failure {
    // create: the temporary file could not be made or not put in place; write: the bytes could not be written;
    // exists: the file was to be created only if absent and was already there; sync: the file is in place, but its
    // directory could not be synced (reported only with directory_sync::reported).
    enum class stage { create, write, exists, sync };
    stage at = stage::create;
    std::string message;  // the operating system's text
};

// After a file is put in place its directory is synced. A failure there loses nothing the next write cannot repair:
// best_effort ignores it, reported returns it as stage::sync.
enum class directory_sync { best_effort, reported };

// A file written whole to a temporary name beside `path`, put in place only by commit, so that several files can be
// written first and put in place together. Dropping it uncommitted removes the temporary file. Any thread.
class staged_file {
  public:
    // Writes `bytes` with `mode` from the moment the file exists, and syncs them. Fails at stage::create when the
    // temporary file cannot be made, stage::write when the bytes cannot be written.
    [[nodiscard]] static std::expected<staged_file, write_failure> write(const std::string& path,
                                                                         std::string_view bytes, mode_t mode);

    staged_file(staged_file&& other) noexcept;
    staged_file& operator=(staged_file&&) = delete;
    ~staged_file();

    // Renames the file over `path`; fails at stage::create, the old file untouched.
    [[nodiscard]] std::expected<void, write_failure> commit(directory_sync sync = directory_sync::best_effort);
    // Puts the file at `path` only if nothing is there (stage::exists otherwise, whoever made it). Never replaces a
    // file, also on a file system that offers neither an exclusive rename nor hard links: that fails at stage::create.
    [[nodiscard]] std::expected<void, write_failure> commit_if_absent(
        directory_sync sync = directory_sync::best_effort);

  private:
    staged_file(std::string path, std::string temporary) : m_path(std::move(path)), m_temporary(std::move(temporary)) {}
    std::string m_path;
    std::string m_temporary;  // empty once committed
};

// Replaces `path` with exactly `bytes`; the file has `mode` from the moment it exists. The directory is not created.
// With `overwrite` false an existing file is kept and the result is a failure at stage::exists. On failure nothing is
// left behind and the old file is untouched. Any thread.
[[nodiscard]] std::expected<void, write_failure> replace_file(const std::string& path, std::string_view bytes,
                                                              mode_t mode, bool overwrite = true,
                                                              directory_sync sync = directory_sync::best_effort);

// Makes the renames and links in the directory holding `path` durable; the commits above call it. Any thread.
[[nodiscard]] std::expected<void, std::string> sync_directory_of(const std::string& path);

}  // namespace quorvix::base

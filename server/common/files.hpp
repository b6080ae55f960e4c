#pragma once
// File helpers for the data directory: private directories, files written whole through a
// uniquely named temporary file and a rename (base/files.hpp), so that a crash or a second server
// starting at the same moment never leaves half a key behind, and a lock that serialises making the
// certificates. Errors name the file.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvix::server {

// Creates the directory and its parents; a directory this call creates gets mode 0700.
[[nodiscard]] result<void> make_private_directory(const std::filesystem::path& dir);

// Writes `content` to `file` atomically with the given permission bits (e.g. 0600 for keys),
// replacing any earlier file; the file and its directory are synced before this returns.
[[nodiscard]] result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content,
                                                 unsigned mode);

// Like write_file_atomically, but never replaces: returns false, writing nothing, when `file`
// already exists (for instance because another process made it first).
[[nodiscard]] result<bool> create_file_atomically(const std::filesystem::path& file, std::string_view content,
                                                  unsigned mode);

// The whole content of a regular file; anything else is refused without waiting on it.
[[nodiscard]] result<std::string> read_file(const std::filesystem::path& file);

// An exclusive advisory lock (flock) on a file, held until the object goes away; the kernel also
// drops it when the process dies, so a crash never leaves a stale lock.
class file_lock {
  public:
    // Waits for the lock on `file`, creating the file if needed.
    [[nodiscard]] static result<file_lock> acquire(const std::filesystem::path& file);
    file_lock(file_lock&& other) noexcept;
    file_lock& operator=(file_lock&&) = delete;
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    ~file_lock();

  private:
    explicit file_lock(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace quorvix::server

/*
 * Maps file operations onto the helpers in base and turns their failures into messages that name
 * the file. Writing and creating share one helper and differ in whether an existing file may be
 * replaced. The lock is separate: it owns a descriptor, and closing that descriptor ends the lock.
 */
#include "common/files.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvix::server {

namespace {

// Reads errno, so it must run before any other call that could change it.
std::string os_error(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string write_error(const std::filesystem::path& file, const base::write_failure& failure) {
    using stage = base::write_failure::stage;
    // The file is in place, but the server also wants to hear when its directory could not be synced.
    if (failure.at == stage::sync) return "Cannot sync the directory of " + file.string() + ": " + failure.message;
    const char* what = failure.at == stage::write ? "Cannot write" : "Cannot create";
    return std::string(what) + " " + file.string() + ": " + failure.message;
}

}  // namespace

result<void> make_private_directory(const std::filesystem::path& dir) {
    std::error_code error;
    // An existing directory is accepted as it is; its mode is not changed.
    if (std::filesystem::is_directory(dir, error)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::filesystem::create_directories(dir.parent_path(), error);
        if (error) return std::unexpected("Cannot create " + dir.parent_path().string() + ": " + error.message());
    }
    // Only the last directory gets 0700 here. EEXIST is no failure: another process may have made
    // it since the check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("Cannot create", dir));
    return {};
}

result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content, unsigned mode) {
    auto written =
        base::replace_file(file.string(), content, static_cast<mode_t>(mode), true, base::directory_sync::reported);
    if (!written) return std::unexpected(write_error(file, written.error()));
    return {};
}

result<bool> create_file_atomically(const std::filesystem::path& file, std::string_view content, unsigned mode) {
    auto written =
        base::replace_file(file.string(), content, static_cast<mode_t>(mode), false, base::directory_sync::reported);
    // Asked before the general error, because an existing file is an answer (false) and not a
    // failure.
    if (!written && written.error().at == base::write_failure::stage::exists) return false;
    if (!written) return std::unexpected(write_error(file, written.error()));
    return true;
}

result<std::string> read_file(const std::filesystem::path& file) {
    auto read = base::read_file(file.string());
    if (!read.content) {
        return std::unexpected(std::string(read.opened ? "Cannot read " : "Cannot open ") + file.string() + ": " +
                               read.content.error());
    }
    return std::move(*read.content);
}

result<file_lock> file_lock::acquire(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error("Cannot open", file));
    // A signal can interrupt the wait with EINTR; the loop then waits again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Taken before close(), which may overwrite errno.
        const auto message = os_error("Cannot lock", file);
        ::close(fd);
        return std::unexpected(message);
    }
    return file_lock(fd);
}

// Leaves -1 behind, so the moved-from object closes nothing and the lock has one owner.
file_lock::file_lock(file_lock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

file_lock::~file_lock() {
    // Closing the descriptor is what drops the flock.
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace quorvix::server

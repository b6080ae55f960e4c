/*
 * Writes files whole: the content goes to a temporary file beside the target, is synced, and only
 * then takes the target's name, after which the directory is synced too. Replacing and creating
 * share the first and last steps and differ in how the name is taken. Failures come back as text
 * built from errno, so each message is made before any cleanup call. The file also reads files,
 * makes private directories and holds an flock through a descriptor.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace quorvix::server {

namespace {

// Reads errno, so call it straight after the failing call and before any close() or unlink().
std::string os_error(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// A bare name such as "key" has an empty parent path, which open() would refuse; "." stands for
// the current directory.
std::filesystem::path directory_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Makes a rename or link in `dir` durable: without it a crash may forget the new name.
result<void> sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("Cannot open", dir));
    const bool synced = ::fsync(fd) == 0;
    // Made before close(), which may change errno.
    const auto message = synced ? std::string() : os_error("Cannot sync", dir);
    ::close(fd);
    if (!synced) return std::unexpected(message);
    return {};
}

// A complete, synced copy of `content` under a fresh name beside `file` ("<name>.XXXXXX"), so that
// processes writing the same file at once never share a temporary.
result<std::filesystem::path> write_temporary(const std::filesystem::path& file, std::string_view content,
                                              unsigned mode) {
    // mkostemp replaces the six X in place, so `name` holds the real path afterwards. Staying in
    // the target's directory keeps both on one file system, which rename() and link() need.
    std::string name = file.string() + ".XXXXXX";
    // mkostemp creates the file with mode 0600, so a secret is never readable by others, even briefly.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error("Cannot create a temporary file for", file));
    std::filesystem::path temporary(name);
    // Shared way out while the descriptor is open: it keeps the message, then closes and removes
    // the temporary, so a failed write leaves nothing behind.
    auto fail = [&](std::string_view what) {
        const auto message = os_error(what, temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    };
    std::size_t written = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; empty
    // content skips it and gives an empty file.
    while (written < content.size()) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    // fchmod sets the exact bits, untouched by the umask. The sync comes before the file gets its
    // final name, so that name never leads to content that is not on disk yet.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) return fail("Cannot finish");
    // close() can still report a write error. It is not called a second time, which is why `fail`
    // is not used here.
    if (::close(fd) != 0) {
        const auto message = os_error("Cannot finish", temporary);
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    }
    // The caller now owns the temporary and must rename or remove it.
    return temporary;
}

}  // namespace

result<void> make_private_directory(const std::filesystem::path& dir) {
    std::error_code error;
    if (std::filesystem::is_directory(dir, error)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::filesystem::create_directories(dir.parent_path(), error);
        if (error) return std::unexpected("Cannot create " + dir.parent_path().string() + ": " + error.message());
    }
    // The parents above were made with the default mode; only this last directory gets 0700.
    // EEXIST means another process was quicker.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("Cannot create", dir));
    return {};
}

result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content, unsigned mode) {
    auto temporary = write_temporary(file, content, mode);
    if (!temporary) return std::unexpected(temporary.error());
    // rename() swaps the name in one step: a reader opens either the old file or the new one,
    // never a part.
    if (::rename(temporary->c_str(), file.c_str()) != 0) {
        const auto message = os_error("Cannot replace", file);
        ::unlink(temporary->c_str());
        return std::unexpected(message);
    }
    // An error from here means that the new content is in place, but its name may not survive a
    // crash.
    return sync_directory(directory_of(file));
}

result<bool> create_file_atomically(const std::filesystem::path& file, std::string_view content, unsigned mode) {
    auto temporary = write_temporary(file, content, mode);
    if (!temporary) return std::unexpected(temporary.error());
    // Unlike rename(), these fail with EEXIST instead of replacing a file another process made first.
    // Some filesystems lack RENAME_NOREPLACE; a hard link gives the same guarantee there.
    bool placed = ::renameat2(AT_FDCWD, temporary->c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
    if (!placed && (errno == EINVAL || errno == ENOSYS)) placed = ::link(temporary->c_str(), file.c_str()) == 0;
    // Kept because unlink() sets errno itself. After a rename the temporary name is already gone
    // and unlink() fails harmlessly; after link() it removes the second name and leaves the
    // target.
    const int place_error = errno;
    ::unlink(temporary->c_str());
    if (!placed) {
        // Somebody else made the file first: that is the answer false, not an error.
        if (place_error == EEXIST) return false;
        // Put back because os_error reads errno.
        errno = place_error;
        return std::unexpected(os_error("Cannot create", file));
    }
    if (auto synced = sync_directory(directory_of(file)); !synced) return std::unexpected(synced.error());
    return true;
}

result<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(os_error("Cannot open", file));
    std::ostringstream content;
    // An empty file sets the fail bit of `content`, not of `in`, so it is still returned as an
    // empty string.
    content << in.rdbuf();
    if (in.bad()) return std::unexpected(os_error("Cannot read", file));
    return content.str();
}

result<file_lock> file_lock::acquire(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error("Cannot open", file));
    // Waits until the lock is free; a signal that interrupts the wait only starts it again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const auto message = os_error("Cannot lock", file);
        ::close(fd);
        return std::unexpected(message);
    }
    return file_lock(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
file_lock::file_lock(file_lock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

file_lock::~file_lock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace quorvix::server

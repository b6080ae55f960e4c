#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvix::server {

namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

result<void> make_private_directory(const std::filesystem::path& dir) {
    std::error_code error;
    if (std::filesystem::is_directory(dir, error)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        std::filesystem::create_directories(dir.parent_path(), error);
        if (error) return std::unexpected("Cannot create " + dir.parent_path().string() + ": " + error.message());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("Cannot create", dir));
    return {};
}

result<void> write_file_atomically(const std::filesystem::path& file, std::string_view content, unsigned mode) {
    auto temporary = file;
    temporary += ".tmp";
    ::unlink(temporary.c_str());
    // The mode is set at creation so the secret is never readable by others, even briefly.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(os_error("Cannot create", temporary));
    std::size_t written = 0;
    while (written < content.size()) {
        const auto n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto message = os_error("Cannot write", temporary);
            ::close(fd);
            ::unlink(temporary.c_str());
            return std::unexpected(message);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) {
        const auto message = os_error("Cannot finish", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const auto message = os_error("Cannot replace", file);
        ::unlink(temporary.c_str());
        return std::unexpected(message);
    }
    return {};
}

result<std::string> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(os_error("Cannot open", file));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::unexpected(os_error("Cannot read", file));
    return content.str();
}

}  // namespace quorvix::server

/*
 * Reads and writes whole files through POSIX descriptors and hands failures back as text instead
 * of throwing them. Reading collects the bytes first and checks them as UTF-8 once at the end, so
 * a character split across two reads is still judged whole. Writing goes through a fixed order of
 * create, set mode, write, flush, close and rename, and a failure after the create removes the
 * temporary file before returning.
 */
#include "settings/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <cstdint>

namespace quorvix::settings {

namespace {

// With Linux's numbering, ENOENT gives "No such file or directory (os error 2)".
std::string os_text(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

// The lead byte gives the length, and each following byte adds six bits. For C3 A9 the length is
// 2, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and passes. C0 80
// decodes to 0, below that minimum, and is refused.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const auto n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

class fd_guard {
  public:
    explicit fd_guard(int fd) : m_fd(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor does not close a descriptor the caller now closes
    // itself.
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::string& path) {
    fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_text(errno));
    std::string content;
    char buf[8192];
    for (;;) {
        auto got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_text(errno));
        }
        if (got == 0) break;
        content.append(buf, static_cast<std::size_t>(got));
    }
    if (!valid_utf8(content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return content;
}

std::expected<void, std::string> write_file_atomically(const std::string& path, const std::string& bytes, mode_t mode) {
    auto target = std::filesystem::path(path);
    // A random suffix keeps concurrent writers from sharing a temporary file.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::ostringstream tmp_name;
    tmp_name << '.' << target.filename().string() << '.' << std::hex << rng() << ".tmp";
    auto tmp = (target.parent_path() / tmp_name.str()).string();

    fd_guard fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return std::unexpected(os_text(errno));
    // Takes the error number by value, because close and unlink may overwrite errno before the
    // text is built.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd.release());
        ::unlink(tmp.c_str());
        return std::unexpected(os_text(err));
    };
    // The umask may have narrowed the mode; the file must carry exactly the mode asked for.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    // write may accept fewer bytes than asked, so each pass continues from what is already done.
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    // Flushed before the rename, so the target's name does not come to point at data that has not
    // reached the disk.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_text(err));
    }
    return {};
}

}  // namespace quorvix::settings

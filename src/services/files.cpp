#include "services/files.hpp"

#include "services/http.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorvix::services {

namespace {

class fd_guard {
  public:
    explicit fd_guard(int fd) : m_fd(fd) {}
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    ~fd_guard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

}  // namespace

std::string os_text(int err) { return std::generic_category().message(err); }

text_file read_text_file(const std::string& path) {
    fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return {false, std::unexpected(os_text(errno))};
    std::string content;
    char buffer[8192];
    for (;;) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {true, std::unexpected(os_text(errno))};
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_utf8(content)) return {true, std::unexpected(os_text(EILSEQ))};
    return {true, std::move(content)};
}

std::expected<void, write_failure> replace_file(const std::string& path, const std::string& bytes, mode_t mode,
                                                bool overwrite) {
    auto target = std::filesystem::path(path);
    auto dir = target.parent_path().string();
    std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_guard fd(::mkstemp(tmp.data()));
    if (fd.get() < 0) return std::unexpected(write_failure{write_failure::stage::create, os_text(errno)});
    auto fail = [&](int err,
                    write_failure::stage at = write_failure::stage::write) -> std::expected<void, write_failure> {
        if (fd.get() >= 0) ::close(fd.release());
        ::unlink(tmp.c_str());
        return std::unexpected(write_failure{at, os_text(err)});
    };
    // mkstemp makes the file 0600; the mode asked for is set before any byte is written.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(errno);
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    // The target itself refusing to be replaced (a directory in its place) is what creating or truncating it in
    // place would have met first, so it counts as a failure to create the file.
    if (!overwrite) {
        // link() refuses an existing name, so a file that another writer put there first is left alone.
        if (::link(tmp.c_str(), path.c_str()) == 0) {
            ::unlink(tmp.c_str());
        } else if (errno == EEXIST) {
            return fail(errno, write_failure::stage::exists);
        } else if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
            return fail(errno, write_failure::stage::create);
        } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
            // A file system without hard links: the plain replacement is the best that remains.
            return fail(errno, write_failure::stage::create);
        }
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(errno, write_failure::stage::create);
    }
    // The rename must reach the disk for the new content to survive a crash; a failure here loses nothing that the
    // next write cannot repair, so it is not reported.
    fd_guard dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) static_cast<void>(::fsync(dir_fd.get()));
    return {};
}

}  // namespace quorvix::services

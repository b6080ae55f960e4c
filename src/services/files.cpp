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

// The rename must reach the disk for the new content to survive a crash; a failure here loses nothing that the next
// write cannot repair, so it is not reported.
void sync_directory_of(const std::string& path) {
    auto dir = std::filesystem::path(path).parent_path().string();
    fd_guard dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) static_cast<void>(::fsync(dir_fd.get()));
}

}  // namespace

std::expected<void, write_failure> staged_file::commit_if_absent() {
    // link() refuses an existing name, so a file that another writer put there first is left alone.
    if (::link(m_temporary.c_str(), m_path.c_str()) == 0) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        sync_directory_of(m_path);
        return {};
    }
    if (errno == EEXIST) return std::unexpected(write_failure{write_failure::stage::exists, os_text(errno)});
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return std::unexpected(write_failure{write_failure::stage::create, os_text(errno)});
    }
    // A file system without hard links: the plain replacement is the best that remains.
    return commit();
}

std::string os_text(int err) { return std::generic_category().message(err); }

text_file read_text_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO put in the file's place would wait for a writer; anything but a regular
    // file is refused before a byte is read.
    fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {false, std::unexpected(os_text(errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {true, std::unexpected(os_text(errno))};
    if (!S_ISREG(st.st_mode)) return {true, std::unexpected(std::string(not_a_regular_file))};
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

std::expected<staged_file, write_failure> staged_file::write(const std::string& path, const std::string& bytes,
                                                             mode_t mode) {
    auto target = std::filesystem::path(path);
    std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    fd_guard fd(::mkstemp(tmp.data()));
    if (fd.get() < 0) return std::unexpected(write_failure{write_failure::stage::create, os_text(errno)});
    staged_file staged(path, tmp);
    auto fail = [&](int err) -> std::expected<staged_file, write_failure> {
        return std::unexpected(write_failure{write_failure::stage::write, os_text(err)});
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
    return staged;
}

staged_file::staged_file(staged_file&& other) noexcept
    : m_path(std::move(other.m_path)), m_temporary(std::exchange(other.m_temporary, std::string())) {}

staged_file::~staged_file() {
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

std::expected<void, write_failure> staged_file::commit() {
    // The target itself refusing to be replaced (a directory in its place) is what creating or truncating it in
    // place would have met first, so it counts as a failure to create the file.
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        return std::unexpected(write_failure{write_failure::stage::create, os_text(errno)});
    }
    m_temporary.clear();
    sync_directory_of(m_path);
    return {};
}

std::expected<void, write_failure> replace_file(const std::string& path, const std::string& bytes, mode_t mode,
                                                bool overwrite) {
    auto staged = staged_file::write(path, bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    if (overwrite) return staged->commit();
    return staged->commit_if_absent();
}

}  // namespace quorvix::services

#include "base/files.hpp"

#include "base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quorvix::base {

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

std::string directory_of(const std::string& path) {
    auto dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? std::string(".") : dir;
}

write_failure failure(write_failure::stage at, int err) { return write_failure{at, os_text(err)}; }

std::expected<void, write_failure> sync_after_commit(const std::string& path, directory_sync sync) {
    auto synced = sync_directory_of(path);
    if (!synced && sync == directory_sync::reported)
        return std::unexpected(write_failure{write_failure::stage::sync, std::move(synced.error())});
    return {};
}

}  // namespace

std::string os_text(int err) { return std::generic_category().message(err); }

file_content read_file(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO put in the file's place would wait for a writer; anything but a regular
    // file is refused before a byte is read.
    fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {false, std::unexpected(os_text(errno))};
    struct stat st{};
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
    return {true, std::move(content)};
}

file_content read_text_file(const std::string& path) {
    auto file = read_file(path);
    if (file.content && !is_utf8(*file.content)) file.content = std::unexpected(os_text(EILSEQ));
    return file;
}

std::expected<void, std::string> sync_directory_of(const std::string& path) {
    fd_guard dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return std::unexpected(os_text(errno));
    return {};
}

std::expected<staged_file, write_failure> staged_file::write(const std::string& path, std::string_view bytes,
                                                             mode_t mode) {
    auto target = std::filesystem::path(path);
    // A fresh name for each writer, so processes writing the same file at once never share a temporary; the leading
    // dot keeps it out of plain listings.
    std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp makes the file 0600, so a secret is never readable by others, even briefly.
    fd_guard fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(failure(write_failure::stage::create, errno));
    staged_file staged(path, tmp);
    auto fail = [](int err) -> std::expected<staged_file, write_failure> {
        return std::unexpected(failure(write_failure::stage::write, err));
    };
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

std::expected<void, write_failure> staged_file::commit(directory_sync sync) {
    // The target itself refusing to be replaced (a directory in its place) is what creating or truncating it in
    // place would have met first, so it counts as a failure to create the file.
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        return std::unexpected(failure(write_failure::stage::create, errno));
    m_temporary.clear();
    return sync_after_commit(m_path, sync);
}

std::expected<void, write_failure> staged_file::commit_if_absent(directory_sync sync) {
    // Unlike rename(), these fail with EEXIST instead of replacing a file that another writer put there first. Some
    // file systems lack RENAME_NOREPLACE; a hard link gives the same guarantee there.
    bool placed = ::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) == 0;
    if (placed) {
        m_temporary.clear();
    } else if (errno == EINVAL || errno == ENOSYS) {
        placed = ::link(m_temporary.c_str(), m_path.c_str()) == 0;
    }
    if (!placed) {
        auto at = errno == EEXIST ? write_failure::stage::exists : write_failure::stage::create;
        return std::unexpected(failure(at, errno));
    }
    if (!m_temporary.empty()) ::unlink(std::exchange(m_temporary, std::string()).c_str());
    return sync_after_commit(m_path, sync);
}

std::expected<void, write_failure> replace_file(const std::string& path, std::string_view bytes, mode_t mode,
                                                bool overwrite, directory_sync sync) {
    auto staged = staged_file::write(path, bytes, mode);
    if (!staged) return std::unexpected(staged.error());
    if (overwrite) return staged->commit(sync);
    return staged->commit_if_absent(sync);
}

}  // namespace quorvix::base

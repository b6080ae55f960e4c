/*
 * Creates and removes temporary directories for tests and reads or writes whole files, turning
 * failures into exceptions, except during cleanup.
 */
#include "support/files.hpp"

#include "base/files.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvix::test {

temp_dir::temp_dir() {
    auto pattern = (std::filesystem::temp_directory_path() / "quorvix-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and `pattern`
    // then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("temporary directory: mkdtemp failed");
    m_path = pattern;
}

temp_dir::~temp_dir() {
    // The error_code overloads keep file system errors from throwing out of the destructor; a
    // failed cleanup is ignored.
    std::error_code ec;
    // A test may have made files read-only; give the owner full rights again before removing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::filesystem::path& path) {
    auto read = base::read_file(path.string());
    if (!read.content) throw std::runtime_error("cannot read " + path.string() + ": " + read.content.error());
    return std::move(*read.content);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing pushes buffered bytes out before the check, so a failed open or write is reported
    // here; the stream's destructor would swallow it.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quorvix::test

#pragma once
// Files for tests: a temporary directory that removes itself, and whole-file reading and writing that throw when they
// cannot, so a test that meets a missing or unreadable file fails with the path and the operating system's words.

#include <filesystem>
#include <string>

namespace quorvix::test {

// A directory that is created empty and removed with everything in it when the object goes away.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::string str() const { return m_path.string(); }

  private:
    std::filesystem::path m_path;
};

// Reads a whole regular file as bytes; throws std::runtime_error naming the file and the reason when it cannot.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Writes `bytes` to a file, replacing it; throws std::runtime_error when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quorvix::test

#pragma once
// Test certificates made with OpenSSL: a fresh CA and a server certificate for 127.0.0.1 and localhost signed by it,
// written as PEM files into a temporary directory. Code under test trusts the CA through endpoints::ca_file.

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

// Constructing one makes a new CA and server certificate (EC P-256, SHA-256, valid from an hour ago for a day).
// Throws std::runtime_error on failure.
struct certificates {
    certificates();

    temp_dir dir;
    std::string ca_file;    // the CA certificate (PEM): what the client trusts
    std::string cert_file;  // the server certificate (PEM), valid for 127.0.0.1 and localhost
    std::string key_file;   // the server's private key (PEM)
};

// Reads a whole regular file as bytes; throws when it cannot.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Writes `bytes` to a file, replacing it; throws when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace quorvix::test

#pragma once
// A real PostgreSQL server for the tests: a fresh cluster made with initdb in a temporary directory,
// listening only on a Unix socket there, run as "nobody" when the tests run as root (PostgreSQL
// refuses to run as root), and stopped when the test process ends, or dies.

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvix::server::testing {

class postgres_cluster {
  public:
    // The cluster shared by one test process, started on first use from the main thread. Returns
    // nullptr and sets `why` when PostgreSQL's programs are not installed, so the caller can skip.
    static postgres_cluster* shared(std::string& why);
    ~postgres_cluster();
    postgres_cluster(const postgres_cluster&) = delete;
    postgres_cluster& operator=(const postgres_cluster&) = delete;

    // Creates an empty database with a new name and returns the name.
    [[nodiscard]] std::string create_database();
    // Runs one SQL statement as the superuser and returns the first column of the first row ("" if none).
    [[nodiscard]] std::string query(const std::string& database, const std::string& sql);
    [[nodiscard]] std::string uri(const std::string& database) const;

  private:
    postgres_cluster() = default;
    void start();

    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_databases = 0;
};

}  // namespace quorvix::server::testing

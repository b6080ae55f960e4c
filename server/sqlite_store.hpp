#pragma once
// The SQLite implementation of the storage interface: one database file, schema versions in
// PRAGMA user_version, WAL journal, foreign keys on, every write in an immediate transaction, so
// that several server processes can share one file without losing an update.

#include "store.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;

namespace quorvix::server {

class sqlite_store final : public store {
  public:
    // Opens (creating if needed) and migrates the database; fails on I/O errors and on a
    // database written by a newer version of this program.
    [[nodiscard]] static result<std::unique_ptr<sqlite_store>> open(const std::filesystem::path& file);
    ~sqlite_store() override;

    sqlite_store(const sqlite_store&) = delete;
    sqlite_store& operator=(const sqlite_store&) = delete;

    [[nodiscard]] result<std::optional<std::int64_t>> create_user(const new_user& user) override;
    [[nodiscard]] result<std::optional<user_record>> find_user(std::string_view username) override;
    [[nodiscard]] result<std::optional<user_record>> find_user(std::int64_t id) override;
    [[nodiscard]] result<void> add_refresh_token(std::int64_t user_id, std::string_view token_hash,
                                                 std::int64_t expires_at, std::int64_t now) override;
    [[nodiscard]] result<std::optional<std::int64_t>> refresh_token_owner(std::string_view token_hash,
                                                                          std::int64_t now) override;
    [[nodiscard]] result<std::vector<skill_progression>> progressions(std::int64_t user_id) override;
    [[nodiscard]] result<double> observe(std::int64_t user_id, std::string_view skill, bool correct,
                                         const progression_update& update) override;
    [[nodiscard]] result<skill_log_entry> log_progression(std::int64_t user_id, std::string_view skill, double fallback,
                                                          std::int64_t now) override;
    [[nodiscard]] result<std::vector<std::string>> logged_skills(std::int64_t user_id) override;
    [[nodiscard]] result<std::vector<skill_log_entry>> skill_history(std::int64_t user_id,
                                                                     std::string_view skill) override;

  private:
    explicit sqlite_store(sqlite3* db);

    sqlite3* m_db;
    // One connection serves every request thread; the lock also keeps each transaction whole.
    std::mutex m_mutex;
};

}  // namespace quorvix::server

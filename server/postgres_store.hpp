#pragma once
// The PostgreSQL implementation of the storage interface, for several server instances sharing
// one database: a small pool of libpq connections, parameterised statements only, and each write
// in one transaction that holds the student's row lock (SELECT ... FOR NO KEY UPDATE).

#include "store.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace quorvix::server {

class postgres_store final : public store {
  public:
    // Connects to `uri` (a libpq connection URI; a password may also come from PGPASSWORD or
    // ~/.pgpass) and creates or migrates the schema. Fails when the server cannot be reached, the
    // login is refused, or the schema is newer than this program's.
    [[nodiscard]] static result<std::unique_ptr<postgres_store>> open(const std::string& uri);
    ~postgres_store() override;

    postgres_store(const postgres_store&) = delete;
    postgres_store& operator=(const postgres_store&) = delete;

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
    class lease;
    explicit postgres_store(std::string uri);

    [[nodiscard]] result<lease> acquire();
    void release(pg_conn* conn);

    std::string m_uri;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<pg_conn*> m_idle;
    std::size_t m_open = 0;  // connections in m_idle plus those leased out
};

}  // namespace quorvix::server

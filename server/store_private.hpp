#pragma once
// Private to the storage engines (sqlite_store.cpp, postgres_store.cpp): the storage operations
// declared once. Each engine's source defines the members of engine_store<its connection state>,
// so a call is still one virtual call straight into the engine's own code.

#include "store.hpp"

#include <utility>

namespace quorvix::server {

// The window of student_bounds::log_entries_per_day.
inline constexpr std::int64_t k_log_day_seconds = 24 * 60 * 60;

template <class Connection>
class engine_store final : public store {
  public:
    template <class... Args>
    explicit engine_store(Args&&... args) : m_connection(std::forward<Args>(args)...) {}

    [[nodiscard]] result<std::optional<std::int64_t>> create_user(const new_user& user) override;
    [[nodiscard]] result<std::optional<user_record>> find_user(std::string_view username,
                                                               std::string_view key) override;
    [[nodiscard]] result<std::size_t> fill_username_keys(
        const std::function<std::string(std::string_view)>& key_of) override;
    [[nodiscard]] result<std::optional<user_record>> find_user(std::int64_t id) override;
    [[nodiscard]] result<void> add_refresh_token(std::int64_t user_id, std::string_view token_hash,
                                                 std::int64_t expires_at, std::int64_t now) override;
    [[nodiscard]] result<std::optional<std::int64_t>> refresh_token_owner(std::string_view token_hash,
                                                                          std::int64_t now) override;
    [[nodiscard]] result<std::vector<skill_progression>> progressions(std::int64_t user_id) override;
    [[nodiscard]] result<bounded<double>> observe(std::int64_t user_id, std::string_view skill, bool correct,
                                                  const progression_update& update) override;
    [[nodiscard]] result<bounded<skill_log_entry>> log_progression(std::int64_t user_id, std::string_view skill,
                                                                   double fallback, std::int64_t now) override;
    [[nodiscard]] result<std::vector<std::string>> logged_skills(std::int64_t user_id) override;
    [[nodiscard]] result<std::vector<skill_log_entry>> skill_history(std::int64_t user_id,
                                                                     std::string_view skill) override;
    [[nodiscard]] result<std::optional<std::string>> shared_signing_key() override;

    // For opening the store: the engine's connection state, before the store is handed out.
    [[nodiscard]] Connection& connection() { return m_connection; }

  private:
    // The engine's connection (or pool of connections) and its lock; closed when the store is destroyed.
    Connection m_connection;
};

}  // namespace quorvix::server

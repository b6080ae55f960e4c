#pragma once
// Private to the storage engines (sqlite_store.cpp, postgres_store.cpp): the storage operations
// declared once. Each engine's source defines the members of engine_store<its connection state>,
// so a call is still one virtual call straight into the engine's own code.

#include "storage/store.hpp"

#include <string>
#include <utility>

namespace quorvix::server {

// The window of student_bounds::log_entries_per_day.
inline constexpr std::int64_t k_log_day_seconds = 24 * 60 * 60;

// What a keyed write is, for telling a repeat from another write that reuses the key.
[[nodiscard]] inline std::string performance_request(std::string_view skill, bool correct) {
    return std::string(correct ? "performance true " : "performance false ") + std::string(skill);
}
[[nodiscard]] inline std::string log_request(std::string_view skill) { return "log " + std::string(skill); }

// What a key kept for a student says: which write it was made for and what that write gave.
struct kept_request {
    std::string request;
    double progression = 0.0;
    std::int64_t recorded_at = 0;
};

// The answer to a write whose key was found: the kept value for the same write, a conflict for another.
template <class T>
[[nodiscard]] keyed_write<T> repeated(const kept_request& kept, std::string_view request, T value) {
    if (kept.request != request) return {.value = T{}, .how = keyed_write<T>::outcome::conflict};
    return {.value = std::move(value), .how = keyed_write<T>::outcome::replayed};
}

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
    [[nodiscard]] result<bounded<keyed_write<double>>> observe_once(std::int64_t user_id, std::string_view skill,
                                                                    bool correct, const progression_update& update,
                                                                    const request_key& key) override;
    [[nodiscard]] result<bounded<keyed_write<skill_log_entry>>> log_progression_once(std::int64_t user_id,
                                                                                     std::string_view skill,
                                                                                     double fallback,
                                                                                     const request_key& key) override;
    [[nodiscard]] result<std::vector<std::string>> logged_skills(std::int64_t user_id) override;
    [[nodiscard]] result<std::vector<skill_log_entry>> skill_history(std::int64_t user_id,
                                                                     std::string_view skill) override;
    [[nodiscard]] result<std::optional<std::string>> shared_signing_key() override;
    [[nodiscard]] std::unique_ptr<login_book> shared_login_book(const login_limits& limits) override;

    // For opening the store: the engine's connection state, before the store is handed out.
    [[nodiscard]] Connection& connection() { return m_connection; }

  private:
    // The engine's connection (or pool of connections) and its lock; closed when the store is destroyed.
    Connection m_connection;
};

}  // namespace quorvix::server

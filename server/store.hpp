#pragma once
// The storage interface of the local services: accounts, refresh tokens, skill progression
// and its history. SQLite implements it (sqlite_store.hpp); another engine may be added beside it.

#include "crypto.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvix::server {

struct new_user {
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password_hash;
};

struct user_record {
    std::int64_t id = 0;
    std::string first_name;
    std::string last_name;
    std::string username;
    std::string password_hash;
};

struct skill_progression {
    std::string skill_name;
    double progression = 0.0;
};

struct skill_log_entry {
    std::string skill_name;
    double progression = 0.0;
    std::int64_t recorded_at = 0;  // seconds since the Unix epoch
};

// Every operation is safe to call from any thread; an error is a readable text for the server's log,
// not for clients.
class store {
  public:
    virtual ~store() = default;

    // Returns the new user's id, or nullopt when the user name is taken.
    [[nodiscard]] virtual result<std::optional<std::int64_t>> create_user(const new_user& user) = 0;
    [[nodiscard]] virtual result<std::optional<user_record>> find_user(std::string_view username) = 0;
    [[nodiscard]] virtual result<std::optional<user_record>> find_user(std::int64_t id) = 0;

    // Tokens are stored by their hash only.
    [[nodiscard]] virtual result<void> add_refresh_token(std::int64_t user_id, std::string_view token_hash,
                                                         std::int64_t expires_at) = 0;
    // Returns the owner of a token that has not expired at `now`.
    [[nodiscard]] virtual result<std::optional<std::int64_t>> refresh_token_owner(std::string_view token_hash,
                                                                                  std::int64_t now) = 0;

    // Skills with a progression, first observed first.
    [[nodiscard]] virtual result<std::vector<skill_progression>> progressions(std::int64_t user_id) = 0;
    // Reads the current progression (nullopt if none yet), stores step(current) and returns it, atomically.
    [[nodiscard]] virtual result<double> update_progression(
        std::int64_t user_id, std::string_view skill, const std::function<double(std::optional<double>)>& step) = 0;
    // Appends the current progression (or `fallback` when the skill has none) to the history.
    [[nodiscard]] virtual result<skill_log_entry> log_progression(std::int64_t user_id, std::string_view skill,
                                                                  double fallback, std::int64_t now) = 0;
    // Skill names with a history, first logged first.
    [[nodiscard]] virtual result<std::vector<std::string>> logged_skills(std::int64_t user_id) = 0;
    // One skill's history, oldest first.
    [[nodiscard]] virtual result<std::vector<skill_log_entry>> skill_history(std::int64_t user_id,
                                                                             std::string_view skill) = 0;
};

}  // namespace quorvix::server

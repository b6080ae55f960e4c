#pragma once
// The storage interface of the local services: accounts, refresh tokens, skill progression
// and its history. SQLite (sqlite_store.hpp) is the embedded default; PostgreSQL (postgres_store.hpp)
// serves several server instances on one database. Both take their schema from schema.hpp.

#include "accounts/login_limit.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvix::server {

struct new_user {
    std::string first_name;
    std::string last_name;
    std::string username;      // as given
    std::string username_key;  // its comparison key (names.hpp)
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

// A history answer holds at most this many entries: the newest ones, oldest first.
inline constexpr std::size_t k_history_limit = 1000;

// What one student may store, so that one account cannot fill the disk or make its reads huge.
struct student_bounds {
    // Distinct skill names, observed or logged: far above the eight topics the app knows.
    std::size_t skills = 1000;
    // History entries of one skill within the last 24 hours (the app logs once per assessment).
    std::size_t log_entries_per_day = 200;
};

// Why a write was refused; it then changed nothing.
enum class bound_reached { skills, log_entries_per_day };

template <class T>
using bounded = std::expected<T, bound_reached>;

// An Idempotency-Key sent with a write (empty: none) and when the write arrived. A key is kept for
// k_request_key_lifetime seconds, per student.
struct request_key {
    std::string_view key;
    std::int64_t now = 0;
};

inline constexpr std::int64_t k_request_key_lifetime = 90LL * 24 * 60 * 60;

// What a keyed write did. `replayed`: the key had been used for the same write before, which is
// not done again, and `value` is what it gave then. `conflict`: the key had been used for another
// write; nothing is done and `value` is empty.
template <class T>
struct keyed_write {
    enum class outcome { applied, replayed, conflict };
    T value{};
    outcome how = outcome::applied;
};

// The new progression from the stored one (nullopt before the first observation) and the answer.
using progression_update = std::function<double(std::optional<double> current, bool correct)>;

// Every operation is safe to call from any thread; an error is a readable text for the server's log,
// not for clients.
class store {
  public:
    virtual ~store() = default;

    // Returns the new user's id, or nullopt when the user name or its key is taken.
    [[nodiscard]] virtual result<std::optional<std::int64_t>> create_user(const new_user& user) = 0;
    // The account named exactly `username`, else the one whose user name has the comparison key `key`.
    [[nodiscard]] virtual result<std::optional<user_record>> find_user(std::string_view username,
                                                                       std::string_view key) = 0;
    [[nodiscard]] virtual result<std::optional<user_record>> find_user(std::int64_t id) = 0;

    // Gives each account stored without a comparison key (made before keys existed) the key `key_of` makes of its
    // user name, oldest account first. An account whose key an older account holds keeps none: it still signs in by
    // its exact name, and no new account can take a spelling of it. Returns how many accounts were left without.
    [[nodiscard]] virtual result<std::size_t> fill_username_keys(
        const std::function<std::string(std::string_view)>& key_of) = 0;

    // Tokens are stored by their hash only. Adding one also deletes every token expired at `now`;
    // earlier tokens of the same user stay valid until they expire.
    [[nodiscard]] virtual result<void> add_refresh_token(std::int64_t user_id, std::string_view token_hash,
                                                         std::int64_t expires_at, std::int64_t now) = 0;
    // Returns the owner of a token that has not expired at `now`.
    [[nodiscard]] virtual result<std::optional<std::int64_t>> refresh_token_owner(std::string_view token_hash,
                                                                                  std::int64_t now) = 0;

    // Skills with a progression, first observed first.
    [[nodiscard]] virtual result<std::vector<skill_progression>> progressions(std::int64_t user_id) = 0;
    // Records one answer: reads the current progression, stores update(current, correct) and returns
    // it, in one transaction that holds the student's row lock, so that concurrent answers through
    // any number of server instances are each counted exactly once. A first answer about a skill
    // beyond the student's `skills` bound is refused.
    //
    // With an Idempotency-Key the key is looked up and kept in the same transaction as the write,
    // under the same lock, so a write repeated with its key (also through another server instance,
    // also at the same moment) is done once; a repeat is answered as the first time, even when a
    // bound has been reached since. An empty key makes it a plain write.
    [[nodiscard]] virtual result<bounded<keyed_write<double>>> observe_once(std::int64_t user_id,
                                                                            std::string_view skill, bool correct,
                                                                            const progression_update& update,
                                                                            const request_key& key) = 0;
    // Appends the current progression (or `fallback` when the skill has none) to the history at
    // key.now, under the same lock, so entries keep the order of the answers they follow. Refused
    // past either bound (entries recorded after now - 24 h count for the day). Keys as above.
    [[nodiscard]] virtual result<bounded<keyed_write<skill_log_entry>>> log_progression_once(
        std::int64_t user_id, std::string_view skill, double fallback, const request_key& key) = 0;

    // The same writes without a key.
    [[nodiscard]] result<bounded<double>> observe(std::int64_t user_id, std::string_view skill, bool correct,
                                                  const progression_update& update) {
        return unkeyed(observe_once(user_id, skill, correct, update, {}));
    }
    [[nodiscard]] result<bounded<skill_log_entry>> log_progression(std::int64_t user_id, std::string_view skill,
                                                                   double fallback, std::int64_t now) {
        return unkeyed(log_progression_once(user_id, skill, fallback, {.key = {}, .now = now}));
    }
    // Skill names with a history, first logged first.
    [[nodiscard]] virtual result<std::vector<std::string>> logged_skills(std::int64_t user_id) = 0;
    // One skill's newest k_history_limit history entries, oldest first.
    [[nodiscard]] virtual result<std::vector<skill_log_entry>> skill_history(std::int64_t user_id,
                                                                             std::string_view skill) = 0;

    // The access-token signing key that every server on this database shares (raw bytes), or none
    // when the engine leaves the key to the data directory (SQLite). Never logged or sent.
    [[nodiscard]] virtual result<std::optional<std::string>> shared_signing_key() = 0;

    // Login attempts counted in this database, which every server on it shares; nullptr when the engine
    // counts none (SQLite), and each server counts in its own memory. The book must not outlive the store.
    [[nodiscard]] virtual std::unique_ptr<login_book> shared_login_book(const login_limits& limits) = 0;

    // Set once, before the store is shared between threads.
    void set_bounds(const student_bounds& bounds) { m_bounds = bounds; }
    [[nodiscard]] const student_bounds& bounds() const { return m_bounds; }

  private:
    template <class T>
    static result<bounded<T>> unkeyed(result<bounded<keyed_write<T>>> written) {
        if (!written) return std::unexpected(written.error());
        if (!*written) return bounded<T>(std::unexpected(written->error()));
        return bounded<T>(std::move((*written)->value));
    }

    student_bounds m_bounds;
};

// Opens the store named by `database`: empty for the SQLite file "quorvix.sqlite3" in `data_dir`,
// or a "postgresql://" (or "postgres://") connection URI. Creates or migrates the schema; fails with
// a readable text (never the URI's password) when the database cannot be reached, is damaged or
// was written by a newer version of this program. A PostgreSQL store opens up to `connections` connections.
inline constexpr std::size_t k_default_database_connections = 8;
[[nodiscard]] result<std::unique_ptr<store>> open_store(std::string_view database,
                                                        const std::filesystem::path& data_dir,
                                                        std::size_t connections = k_default_database_connections);

// True when `database` names a PostgreSQL database rather than the embedded SQLite one.
[[nodiscard]] bool is_postgresql_uri(std::string_view database);

}  // namespace quorvix::server

#pragma once
// Private to the storage engines (sqlite_store.cpp, postgres_store.cpp): the storage operations
// declared once. Each engine's source defines the members of engine_store<its connection state>,
// so a call is still one virtual call straight into the engine's own code.

#include "storage/store.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quorvix::server {

// A connection leased from an engine's pool, handed back to it (Owner::give_back) when the lease ends.
template <class Owner, class Handle>
class pooled_lease {
  public:
    pooled_lease(Owner* owner, Handle handle) : m_owner(owner), m_handle(handle) {}
    pooled_lease(pooled_lease&& other) noexcept
        : m_owner(other.m_owner), m_handle(std::exchange(other.m_handle, nullptr)) {}
    pooled_lease& operator=(pooled_lease&&) = delete;
    pooled_lease(const pooled_lease&) = delete;
    pooled_lease& operator=(const pooled_lease&) = delete;
    ~pooled_lease() {
        if (m_handle) m_owner->give_back(m_handle);
    }
    [[nodiscard]] Handle get() const { return m_handle; }

  private:
    Owner* m_owner;
    Handle m_handle;
};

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

// What a keyed write needs of an engine, each defined by the engine's source for its database handle (sqlite3*,
// PGconn*), inside the write's transaction under the student's lock: the kept key of a request, keeping one, whether
// a new skill or another history entry is within the student's bounds, and the two writes.
template <class Db>
[[nodiscard]] result<std::optional<kept_request>> find_request_key(Db db, std::int64_t user_id, std::string_view key);
template <class Db>
[[nodiscard]] result<void> keep_request_key(Db db, std::int64_t user_id, const request_key& key,
                                            const kept_request& kept);
template <class Db>
[[nodiscard]] result<bool> may_add_skill(Db db, std::int64_t user_id, std::string_view skill, std::size_t limit);
template <class Db>
[[nodiscard]] result<bool> may_log(Db db, std::int64_t user_id, std::string_view skill, std::int64_t since,
                                   std::size_t limit);
template <class Db>
[[nodiscard]] result<void> write_progression(Db db, std::int64_t user_id, std::string_view skill, double next);
template <class Db>
[[nodiscard]] result<void> append_log(Db db, std::int64_t user_id, std::string_view skill, double progression,
                                      std::int64_t now);

// One skill write of one student as both engines make it, given the skill's current progression (nullopt before its
// first): a repeated key answers as the first time; a new skill past the bound is refused.
struct skill_write {
    const student_bounds& bounds;
    std::int64_t user_id = 0;
    std::string_view skill;
    std::optional<double> current;
    const request_key& key;
};

// The kept answer when `write.key` was used before (for this request or another), else nullopt.
template <class T, class Db, class Replay>
[[nodiscard]] result<std::optional<keyed_write<T>>> kept_answer(Db db, const skill_write& write,
                                                                std::string_view request, const Replay& replay) {
    if (write.key.key.empty()) return std::optional<keyed_write<T>>{};
    auto kept = find_request_key(db, write.user_id, write.key.key);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::optional<keyed_write<T>>{};
    return std::optional<keyed_write<T>>(repeated(**kept, request, replay(**kept)));
}

// False when the write would add a skill past the student's bound.
template <class Db>
[[nodiscard]] result<bool> within_skill_bound(Db db, const skill_write& write) {
    if (write.current) return true;
    return may_add_skill(db, write.user_id, write.skill, write.bounds.skills);
}

// Records one answer: the progression update(current, correct).
template <class Db>
[[nodiscard]] result<bounded<keyed_write<double>>> observe_keyed(Db db, const skill_write& write, bool correct,
                                                                 const progression_update& update) {
    const auto request = performance_request(write.skill, correct);
    auto kept = kept_answer<double>(db, write, request, [](const kept_request& k) { return k.progression; });
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return std::move(**kept);
    auto allowed = within_skill_bound(db, write);
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return bounded<keyed_write<double>>(std::unexpected(bound_reached::skills));
    const double next = update(write.current, correct);
    if (auto written = write_progression(db, write.user_id, write.skill, next); !written) {
        return std::unexpected(written.error());
    }
    if (!write.key.key.empty()) {
        const kept_request made{.request = request, .progression = next};
        if (auto stored = keep_request_key(db, write.user_id, write.key, made); !stored) {
            return std::unexpected(stored.error());
        }
    }
    return keyed_write<double>{.value = next};
}

// Appends the current progression (or `fallback`) to the history at key.now.
template <class Db>
[[nodiscard]] result<bounded<keyed_write<skill_log_entry>>> log_keyed(Db db, const skill_write& write,
                                                                      double fallback) {
    using answer = bounded<keyed_write<skill_log_entry>>;
    const auto request = log_request(write.skill);
    const auto entry = [&](double progression, std::int64_t at) {
        return skill_log_entry{.skill_name = std::string(write.skill), .progression = progression, .recorded_at = at};
    };
    auto kept = kept_answer<skill_log_entry>(
        db, write, request, [&](const kept_request& k) { return entry(k.progression, k.recorded_at); });
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return std::move(**kept);
    auto allowed = within_skill_bound(db, write);
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return answer(std::unexpected(bound_reached::skills));
    const auto now = write.key.now;
    auto today = may_log(db, write.user_id, write.skill, now - k_log_day_seconds, write.bounds.log_entries_per_day);
    if (!today) return std::unexpected(today.error());
    if (!*today) return answer(std::unexpected(bound_reached::log_entries_per_day));
    const double progression = write.current.value_or(fallback);
    if (auto written = append_log(db, write.user_id, write.skill, progression, now); !written) {
        return std::unexpected(written.error());
    }
    if (!write.key.key.empty()) {
        const kept_request made{.request = request, .progression = progression, .recorded_at = now};
        if (auto stored = keep_request_key(db, write.user_id, write.key, made); !stored) {
            return std::unexpected(stored.error());
        }
    }
    return keyed_write<skill_log_entry>{.value = entry(progression, now)};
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

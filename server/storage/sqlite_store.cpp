#include "storage/sqlite_store.hpp"

#include "storage/schema.hpp"
#include "storage/store_private.hpp"

#include "common/crypto.hpp"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvix::server {

namespace {

std::string db_error(sqlite3* db, std::string_view what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

class statement {
  public:
    statement(sqlite3* db, std::string_view sql) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
            m_stmt = nullptr;
        }
    }
    ~statement() { sqlite3_finalize(m_stmt); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    [[nodiscard]] bool ok() const { return m_stmt != nullptr; }

    statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    statement& bind(int index, double value) {
        sqlite3_bind_double(m_stmt, index, value);
        return *this;
    }
    statement& bind(int index, std::string_view value) {
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    [[nodiscard]] int step() { return sqlite3_step(m_stmt); }
    // Ready to run again with new bindings.
    void reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    [[nodiscard]] std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    [[nodiscard]] double real(int column) const { return sqlite3_column_double(m_stmt, column); }
    [[nodiscard]] std::string text(int column) const {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }

  private:
    sqlite3_stmt* m_stmt = nullptr;
};

result<void> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(db_error(db, sql));
    return {};
}

// Rolls back unless committed, so an early return never leaves a transaction open.
class transaction {
  public:
    explicit transaction(sqlite3* db) : m_db(db) {}
    ~transaction() {
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    [[nodiscard]] result<void> begin() {
        auto begun = exec(m_db, "BEGIN IMMEDIATE");
        m_open = begun.has_value();
        return begun;
    }
    [[nodiscard]] result<void> commit() {
        auto committed = exec(m_db, "COMMIT");
        if (committed) m_open = false;
        return committed;
    }

  private:
    sqlite3* m_db;
    bool m_open = false;
};

result<int> user_version(sqlite3* db) {
    statement query(db, "PRAGMA user_version");
    if (!query.ok() || query.step() != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read schema version"));
    return static_cast<int>(query.integer(0));
}

// Applies the missing schema steps one transaction each. The version is read inside the write
// transaction, so a second server opening the same file at the same moment waits, then finds
// the step done instead of applying it twice.
result<void> migrate(sqlite3* db) {
    while (true) {
        transaction tx(db);
        if (auto begun = tx.begin(); !begun) return begun;
        auto version = user_version(db);
        if (!version) return std::unexpected(version.error());
        if (*version > k_schema_version) {
            return std::unexpected("The database has schema version " + std::to_string(*version) +
                                   ", newer than this program's " + std::to_string(k_schema_version));
        }
        if (*version == k_schema_version) return tx.commit();
        const auto sql = schema_step_sql(static_cast<std::size_t>(*version), k_sqlite_dialect);
        if (auto applied = exec(db, sql.c_str()); !applied) return applied;
        const auto bump = "PRAGMA user_version = " + std::to_string(*version + 1);
        if (auto bumped = exec(db, bump.c_str()); !bumped) return bumped;
        if (auto committed = tx.commit(); !committed) return committed;
    }
}

// How long a statement waits for another connection's write transaction (another server on the
// same file) before failing. Polling often keeps a waiter from being starved by a busy neighbour.
constexpr auto k_busy_deadline = std::chrono::seconds(30);
constexpr auto k_busy_poll = std::chrono::milliseconds(1);

int wait_while_busy(void*, int attempts) {
    if (attempts * k_busy_poll >= k_busy_deadline) return 0;
    std::this_thread::sleep_for(k_busy_poll);
    return 1;
}

// One write of a group commit: `run` makes its changes on the writer connection inside a savepoint
// and says whether to keep them. `failure` is set when the group could not be committed.
struct write_job {
    std::function<bool(sqlite3*)> run;
    std::string failure;
    bool done = false;
};

// How many connections read at once; more readers than request threads would only sit idle.
constexpr std::size_t k_readers = 8;

// The writer connection, which every write goes through in group commits, and a pool of reader
// connections. In WAL mode readers never wait for the writer, nor the writer for them, and each
// read sees every commit acknowledged before it began.
struct sqlite_connection {
    sqlite_connection(std::filesystem::path path, sqlite3* handle) : file(std::move(path)), db(handle) {}
    ~sqlite_connection() {
        for (sqlite3* reader : m_idle_readers) sqlite3_close_v2(reader);
        sqlite3_close_v2(db);
    }
    sqlite_connection(const sqlite_connection&) = delete;
    sqlite_connection& operator=(const sqlite_connection&) = delete;

    // Runs `job` in the next group commit and returns once that group is durable (synchronous=FULL:
    // one sync of the log covers every write of the group) or has failed. The first waiting thread
    // commits the group for everyone in it, so writes that queue up while one group syncs share the
    // next sync instead of taking one each.
    void submit(write_job& job);

    // A reader connection, handed back when the lease ends.
    using lease = pooled_lease<sqlite_connection, sqlite3*>;
    // An idle reader, or a new one while fewer than k_readers are open; fails when opening fails.
    [[nodiscard]] result<lease> read();

    std::filesystem::path file;
    sqlite3* db;  // the writer

  private:
    friend lease;
    void commit_group(const std::vector<write_job*>& group);
    void give_back(sqlite3* reader);

    std::mutex m_write_mutex;
    std::condition_variable m_written;
    std::vector<write_job*> m_queue;
    bool m_committing = false;

    std::mutex m_read_mutex;
    std::condition_variable m_returned;
    std::vector<sqlite3*> m_idle_readers;
    std::size_t m_open_readers = 0;
};

void sqlite_connection::submit(write_job& job) {
    std::unique_lock lock(m_write_mutex);
    m_queue.push_back(&job);
    while (!job.done) {
        if (m_committing) {
            m_written.wait(lock);
            continue;
        }
        m_committing = true;
        const auto group = std::exchange(m_queue, {});
        lock.unlock();
        commit_group(group);
        lock.lock();
        for (auto* member : group) member->done = true;
        m_committing = false;
        m_written.notify_all();
    }
}

void sqlite_connection::commit_group(const std::vector<write_job*>& group) {
    const auto fail_all = [&](const std::string& error) {
        for (auto* member : group) member->failure = error;
    };
    transaction tx(db);
    if (auto begun = tx.begin(); !begun) return fail_all(begun.error());
    for (auto* member : group) {
        // Each write in a savepoint of its own, so one that fails takes back only its own changes.
        if (auto saved = exec(db, "SAVEPOINT one_write"); !saved) {
            member->failure = saved.error();
            continue;
        }
        if (!member->run(db)) (void)exec(db, "ROLLBACK TO one_write");
        if (auto released = exec(db, "RELEASE one_write"); !released) return fail_all(released.error());
    }
    if (auto committed = tx.commit(); !committed) fail_all(committed.error());
}

result<sqlite_connection::lease> sqlite_connection::read() {
    std::unique_lock lock(m_read_mutex);
    m_returned.wait(lock, [this] { return !m_idle_readers.empty() || m_open_readers < k_readers; });
    if (!m_idle_readers.empty()) {
        sqlite3* reader = m_idle_readers.back();
        m_idle_readers.pop_back();
        return lease(this, reader);
    }
    ++m_open_readers;
    lock.unlock();
    sqlite3* reader = nullptr;
    // Read-write, as a WAL reader updates the shared-memory index; it only ever reads.
    if (sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        auto error = db_error(reader, "Cannot open a reader of " + file.string());
        sqlite3_close_v2(reader);
        lock.lock();
        --m_open_readers;
        m_returned.notify_one();
        return std::unexpected(std::move(error));
    }
    sqlite3_busy_handler(reader, wait_while_busy, nullptr);
    return lease(this, reader);
}

void sqlite_connection::give_back(sqlite3* reader) {
    {
        const std::scoped_lock lock(m_read_mutex);
        m_idle_readers.push_back(reader);
    }
    m_returned.notify_one();
}

// Runs `work` as one write of the next group commit; its answer once the group is durable. An error
// answer rolls back its own changes only.
template <class T>
result<T> write_grouped(sqlite_connection& connection, const std::function<result<T>(sqlite3*)>& work) {
    std::optional<result<T>> answer;
    write_job job{.run =
                      [&](sqlite3* db) {
                          answer = work(db);
                          return answer->has_value();
                      },
                  .failure = {},
                  .done = false};
    connection.submit(job);
    if (!job.failure.empty()) return std::unexpected(job.failure);
    if (!answer) return std::unexpected("The write was not run");
    return std::move(*answer);
}

using sqlite_store = engine_store<sqlite_connection>;

std::optional<user_record> read_user(statement& query) {
    return user_record{.id = query.integer(0),
                       .first_name = query.text(1),
                       .last_name = query.text(2),
                       .username = query.text(3),
                       .password_hash = query.text(4)};
}

// The student's current progression in `skill`, or none before the first observation. Caller holds the lock.
result<std::optional<double>> read_progression(sqlite3* db, std::int64_t user_id, std::string_view skill) {
    statement query(db, "SELECT progression FROM skills WHERE user_id = ?1 AND skill_name = ?2");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare skill query"));
    query.bind(1, user_id).bind(2, skill);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return std::optional<double>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read skill"));
    return std::optional<double>(query.real(0));
}

// One user found by `sql`, which selects the user columns with the key bound as ?1, or none.
template <class Key>
result<std::optional<user_record>> find_user_by(sqlite3* db, const char* sql, const Key& value) {
    statement query(db, sql);
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare user query"));
    query.bind(1, value);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return std::optional<user_record>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read user"));
    return read_user(query);
}

// One write about a student's skill in a group commit: `write` gets the current progression in
// `skill` (none before the first observation) and returns the answer. The group's BEGIN IMMEDIATE
// took the database's write lock before the read, which is what a row lock gives on a server
// database: no other connection, in this process or another, writes in between.
template <class T, class Write>
result<T> write_skill(sqlite_connection& connection, std::int64_t user_id, std::string_view skill, const Write& write) {
    return write_grouped<T>(connection, [&](sqlite3* db) -> result<T> {
        auto current = read_progression(db, user_id, skill);
        if (!current) return std::unexpected(current.error());
        return write(db, *current);
    });
}

}  // namespace

// Whether a first write about `skill` stays within the student's bound on distinct skills: true when the
// skill already has a history (it is counted already) or the student has fewer than `limit`. Caller
// holds the write transaction.
template <>
result<bool> may_add_skill(sqlite3* db, std::int64_t user_id, std::string_view skill, std::size_t limit) {
    statement logged(db, "SELECT EXISTS (SELECT 1 FROM skill_log WHERE user_id = ?1 AND skill_name = ?2)");
    if (!logged.ok()) return std::unexpected(db_error(db, "Cannot prepare history query"));
    logged.bind(1, user_id).bind(2, skill);
    if (logged.step() != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read history"));
    if (logged.integer(0) != 0) return true;
    statement count(db,
                    "SELECT count(*) FROM (SELECT skill_name FROM skills WHERE user_id = ?1 "
                    "UNION SELECT skill_name FROM skill_log WHERE user_id = ?1)");
    if (!count.ok()) return std::unexpected(db_error(db, "Cannot prepare skill count"));
    count.bind(1, user_id);
    if (count.step() != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot count skills"));
    return static_cast<std::size_t>(count.integer(0)) < limit;
}

// Whether `skill` has fewer than `limit` history entries recorded after `since`. Reads at most `limit`
// entries, the newest. Caller holds the write transaction.
template <>
result<bool> may_log(sqlite3* db, std::int64_t user_id, std::string_view skill, std::int64_t since, std::size_t limit) {
    statement count(db,
                    "SELECT count(*) FROM (SELECT recorded_at FROM skill_log WHERE user_id = ?1 AND skill_name = ?2 "
                    "ORDER BY id DESC LIMIT ?3) WHERE recorded_at > ?4");
    if (!count.ok()) return std::unexpected(db_error(db, "Cannot prepare history count"));
    count.bind(1, user_id).bind(2, skill).bind(3, static_cast<std::int64_t>(limit)).bind(4, since);
    if (count.step() != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot count history entries"));
    return static_cast<std::size_t>(count.integer(0)) < limit;
}

// The key a student's client sent before, if it is still kept. Caller is inside the write transaction.
template <>
result<std::optional<kept_request>> find_request_key(sqlite3* db, std::int64_t user_id, std::string_view key) {
    statement query(db,
                    "SELECT request, progression, recorded_at FROM request_keys "
                    "WHERE user_id = ?1 AND idempotency_key = ?2");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare request key query"));
    query.bind(1, user_id).bind(2, key);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return std::optional<kept_request>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read request key"));
    return kept_request{.request = query.text(0), .progression = query.real(1), .recorded_at = query.integer(2)};
}

// Keeps a key with what its write gave, and forgets the student's keys past their lifetime. Caller is inside the
// write transaction, so the key is kept exactly when the write is.
template <>
result<void> keep_request_key(sqlite3* db, std::int64_t user_id, const request_key& key, const kept_request& kept) {
    statement purge(db, "DELETE FROM request_keys WHERE user_id = ?1 AND created_at <= ?2");
    if (!purge.ok()) return std::unexpected(db_error(db, "Cannot prepare request key deletion"));
    purge.bind(1, user_id).bind(2, key.now - k_request_key_lifetime);
    if (purge.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot delete expired request keys"));
    statement insert(db,
                     "INSERT INTO request_keys (user_id, idempotency_key, request, progression, recorded_at, "
                     "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert.ok()) return std::unexpected(db_error(db, "Cannot prepare request key insert"));
    insert.bind(1, user_id).bind(2, key.key).bind(3, kept.request).bind(4, kept.progression);
    insert.bind(5, kept.recorded_at).bind(6, key.now);
    if (insert.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot write request key"));
    return {};
}

template <>
result<void> write_progression(sqlite3* db, std::int64_t user_id, std::string_view skill, double next) {
    statement upsert(db,
                     "INSERT INTO skills (user_id, skill_name, progression) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT (user_id, skill_name) DO UPDATE SET progression = excluded.progression");
    if (!upsert.ok()) return std::unexpected(db_error(db, "Cannot prepare skill update"));
    upsert.bind(1, user_id).bind(2, skill).bind(3, next);
    if (upsert.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot write skill"));
    return {};
}

template <>
result<void> append_log(sqlite3* db, std::int64_t user_id, std::string_view skill, double progression,
                        std::int64_t now) {
    statement insert(db,
                     "INSERT INTO skill_log (user_id, skill_name, progression, recorded_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert.ok()) return std::unexpected(db_error(db, "Cannot prepare log insert"));
    insert.bind(1, user_id).bind(2, skill).bind(3, progression).bind(4, now);
    if (insert.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot write log entry"));
    return {};
}

template <>
result<std::optional<std::int64_t>> sqlite_store::create_user(const new_user& user) {
    using answer = std::optional<std::int64_t>;
    return write_grouped<answer>(m_connection, [&](sqlite3* db) -> result<answer> {
        statement insert(db,
                         "INSERT INTO users (username, first_name, last_name, password_hash, username_key) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!insert.ok()) return std::unexpected(db_error(db, "Cannot prepare user insert"));
        insert.bind(1, user.username).bind(2, user.first_name).bind(3, user.last_name).bind(4, user.password_hash);
        insert.bind(5, user.username_key);
        const int rc = insert.step();
        if (rc == SQLITE_CONSTRAINT) return answer{};
        if (rc != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot insert user"));
        return answer{sqlite3_last_insert_rowid(db)};
    });
}

template <>
result<std::optional<user_record>> sqlite_store::find_user(std::string_view username, std::string_view key) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = reader->get();
    statement query(db,
                    "SELECT id, first_name, last_name, username, password_hash FROM users "
                    "WHERE username = ?1 OR username_key = ?2 ORDER BY username = ?1 DESC, id LIMIT 1");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare user query"));
    query.bind(1, username).bind(2, key);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return std::optional<user_record>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read user"));
    return read_user(query);
}

template <>
result<std::size_t> sqlite_store::fill_username_keys(const std::function<std::string(std::string_view)>& key_of) {
    return write_grouped<std::size_t>(m_connection, [&](sqlite3* db) -> result<std::size_t> {
        std::vector<std::pair<std::int64_t, std::string>> unkeyed;
        {
            statement query(db, "SELECT id, username FROM users WHERE username_key IS NULL ORDER BY id");
            if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare key query"));
            int rc = SQLITE_ROW;
            while ((rc = query.step()) == SQLITE_ROW) unkeyed.emplace_back(query.integer(0), query.text(1));
            if (rc != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot read user names"));
        }
        std::size_t left = 0;
        if (unkeyed.empty()) return left;
        // OR IGNORE: a key an older account holds stays with it.
        statement update(db, "UPDATE OR IGNORE users SET username_key = ?1 WHERE id = ?2");
        if (!update.ok()) return std::unexpected(db_error(db, "Cannot prepare key update"));
        for (const auto& [id, username] : unkeyed) {
            update.reset();
            update.bind(1, key_of(username)).bind(2, id);
            if (update.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot write user name key"));
            if (sqlite3_changes(db) == 0) ++left;
        }
        return left;
    });
}

template <>
result<std::optional<user_record>> sqlite_store::find_user(std::int64_t id) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    return find_user_by(reader->get(),
                        "SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = ?1", id);
}

template <>
result<void> sqlite_store::add_refresh_token(std::int64_t user_id, std::string_view token_hash, std::int64_t expires_at,
                                             std::int64_t now) {
    auto added = write_grouped<bool>(m_connection, [&](sqlite3* db) -> result<bool> {
        statement purge(db, "DELETE FROM refresh_tokens WHERE expires_at <= ?1");
        if (!purge.ok()) return std::unexpected(db_error(db, "Cannot prepare token deletion"));
        purge.bind(1, now);
        if (purge.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot delete expired refresh tokens"));
        statement insert(db, "INSERT INTO refresh_tokens (token_hash, user_id, expires_at) VALUES (?1, ?2, ?3)");
        if (!insert.ok()) return std::unexpected(db_error(db, "Cannot prepare token insert"));
        insert.bind(1, token_hash).bind(2, user_id).bind(3, expires_at);
        if (insert.step() != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot insert refresh token"));
        return true;
    });
    if (!added) return std::unexpected(added.error());
    return {};
}

template <>
result<std::optional<std::int64_t>> sqlite_store::refresh_token_owner(std::string_view token_hash, std::int64_t now) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = reader->get();
    statement query(db, "SELECT user_id, token_hash FROM refresh_tokens WHERE token_hash = ?1 AND expires_at > ?2");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare token query"));
    query.bind(1, token_hash).bind(2, now);
    const int rc = query.step();
    if (rc == SQLITE_DONE) return std::optional<std::int64_t>{};
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db, "Cannot read refresh token"));
    // The index lookup already matched; comparing again in constant time costs nothing and
    // keeps the check independent of how the engine compares text.
    if (!constant_time_equal(query.text(1), token_hash)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{query.integer(0)};
}

template <>
result<std::vector<skill_progression>> sqlite_store::progressions(std::int64_t user_id) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = reader->get();
    statement query(db, "SELECT skill_name, progression FROM skills WHERE user_id = ?1 ORDER BY id");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare skills query"));
    query.bind(1, user_id);
    std::vector<skill_progression> out;
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW)
        out.push_back({.skill_name = query.text(0), .progression = query.real(1)});
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot read skills"));
    return out;
}

template <>
result<bounded<keyed_write<double>>> sqlite_store::observe_once(std::int64_t user_id, std::string_view skill,
                                                                bool correct, const progression_update& update,
                                                                const request_key& key) {
    using answer = bounded<keyed_write<double>>;
    return write_skill<answer>(
        m_connection, user_id, skill, [&](sqlite3* db, std::optional<double> current) -> result<answer> {
            return observe_keyed(
                db, {.bounds = bounds(), .user_id = user_id, .skill = skill, .current = current, .key = key}, correct,
                update);
        });
}

template <>
result<bounded<keyed_write<skill_log_entry>>> sqlite_store::log_progression_once(std::int64_t user_id,
                                                                                 std::string_view skill,
                                                                                 double fallback,
                                                                                 const request_key& key) {
    using answer = bounded<keyed_write<skill_log_entry>>;
    return write_skill<answer>(
        m_connection, user_id, skill, [&](sqlite3* db, std::optional<double> current) -> result<answer> {
            return log_keyed(
                db, {.bounds = bounds(), .user_id = user_id, .skill = skill, .current = current, .key = key}, fallback);
        });
}

template <>
result<std::vector<std::string>> sqlite_store::logged_skills(std::int64_t user_id) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = reader->get();
    statement query(db, "SELECT skill_name FROM skill_log WHERE user_id = ?1 GROUP BY skill_name ORDER BY MIN(id)");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare history query"));
    query.bind(1, user_id);
    std::vector<std::string> out;
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW) out.push_back(query.text(0));
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot read history"));
    return out;
}

template <>
result<std::vector<skill_log_entry>> sqlite_store::skill_history(std::int64_t user_id, std::string_view skill) {
    auto reader = m_connection.read();
    if (!reader) return std::unexpected(reader.error());
    sqlite3* db = reader->get();
    statement query(db,
                    "SELECT skill_name, progression, recorded_at FROM ("
                    "SELECT id, skill_name, progression, recorded_at FROM skill_log "
                    "WHERE user_id = ?1 AND skill_name = ?2 ORDER BY id DESC LIMIT ?3) ORDER BY id");
    if (!query.ok()) return std::unexpected(db_error(db, "Cannot prepare history query"));
    query.bind(1, user_id).bind(2, skill).bind(3, static_cast<std::int64_t>(k_history_limit));
    std::vector<skill_log_entry> out;
    int rc = SQLITE_ROW;
    while ((rc = query.step()) == SQLITE_ROW) {
        out.push_back({.skill_name = query.text(0), .progression = query.real(1), .recorded_at = query.integer(2)});
    }
    if (rc != SQLITE_DONE) return std::unexpected(db_error(db, "Cannot read history"));
    return out;
}

template <>
result<std::optional<std::string>> sqlite_store::shared_signing_key() {
    // Servers that share a SQLite file share its data directory, and with it jwt.key.
    return std::optional<std::string>{};
}

template <>
std::unique_ptr<login_book> sqlite_store::shared_login_book(const login_limits&) {
    return nullptr;
}

result<std::unique_ptr<store>> open_sqlite_store(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Owned from here, so the handle is closed on every failure below, even a failed open.
    auto owner = std::make_unique<sqlite_store>(file, db);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db, "Cannot open " + file.string()));

    sqlite3_busy_handler(db, wait_while_busy, nullptr);
    // FULL makes each commit durable before it is acknowledged; WAL keeps readers and the writer apart.
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        if (auto done = exec(db, pragma); !done) return std::unexpected(done.error());
    }
    if (auto migrated = migrate(db); !migrated) return std::unexpected(migrated.error());
    return owner;
}

}  // namespace quorvix::server

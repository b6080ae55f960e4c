#include "storage/postgres_store.hpp"

#include "storage/schema.hpp"
#include "storage/store_private.hpp"

#include "common/crypto.hpp"

#include "base/encoding.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvix::server {

namespace {

// One connection per request thread is plenty; more would only queue inside PostgreSQL.
// How long a request waits for a free connection before it fails.
constexpr auto k_lease_timeout = std::chrono::seconds(30);
// Any fixed number: it names the advisory lock that serialises migrations of servers starting at once.
constexpr std::int64_t k_migration_lock = 0x71756f72766978;
// 256 bits, as HS256 wants.
constexpr std::size_t k_signing_key_bytes = 32;

struct result_deleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using pg_result = std::unique_ptr<PGresult, result_deleter>;

// libpq's messages span lines ("...failed: Connection refused\n\tIs the server running..."); the
// server's log takes one line per error.
std::string one_line(std::string_view text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += "; ";
        gap = false;
        out.push_back(c);
    }
    return out;
}

std::string connection_error(PGconn* conn, std::string_view what) {
    std::string message(what);
    const auto detail = one_line(conn ? PQerrorMessage(conn) : "out of memory");
    if (!detail.empty()) message += ": " + detail;
    return message;
}

// The type of a parameter sent as text: PostgreSQL's "text" (pg_type.oid 25, fixed since its first release).
constexpr Oid k_text_type = 25;

// Statement parameters. Numbers go in their text form for the server to convert to the column's type; text goes in
// the binary format with its length, so what is stored is exactly the bytes given (a NUL byte is refused by the
// server rather than ending the value early, as it would in the text format's C strings).
class params {
  public:
    params& add(std::int64_t value) { return push(std::to_string(value), 0, 0); }
    params& add(double value) {
        std::array<char, 64> text{};
        const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
        return push(std::string(text.data(), end), 0, 0);
    }
    params& add(std::string_view value) { return push(std::string(value), k_text_type, 1); }

    [[nodiscard]] std::vector<const char*> pointers() const {
        std::vector<const char*> out;
        out.reserve(m_values.size());
        for (const auto& value : m_values) out.push_back(value.data());
        return out;
    }
    [[nodiscard]] std::vector<int> lengths() const {
        std::vector<int> out;
        out.reserve(m_values.size());
        for (const auto& value : m_values) out.push_back(static_cast<int>(value.size()));
        return out;
    }
    [[nodiscard]] const Oid* types() const { return m_types.data(); }
    [[nodiscard]] const int* formats() const { return m_formats.data(); }
    [[nodiscard]] int size() const { return static_cast<int>(m_values.size()); }

  private:
    params& push(std::string value, Oid type, int format) {
        m_values.push_back(std::move(value));
        m_types.push_back(type);
        m_formats.push_back(format);
        return *this;
    }

    std::vector<std::string> m_values;
    std::vector<Oid> m_types;
    std::vector<int> m_formats;
};

// Runs one parameterised statement; the result must have `expected` status.
result<pg_result> run(PGconn* conn, const char* sql, const params& values, ExecStatusType expected) {
    const auto pointers = values.pointers();
    const auto lengths = values.lengths();
    pg_result res(
        PQexecParams(conn, sql, values.size(), values.types(), pointers.data(), lengths.data(), values.formats(), 0));
    if (res && PQresultStatus(res.get()) == expected) return res;
    const auto detail = one_line(res ? PQresultErrorMessage(res.get()) : "");
    if (detail.empty()) return std::unexpected(connection_error(conn, "PostgreSQL statement failed"));
    return std::unexpected("PostgreSQL statement failed: " + detail);
}

// Prepares `sql` as the connection's unnamed statement, with parameters of the types `shape` gives, for
// run_prepared to run many times; any other statement run meanwhile replaces it.
result<void> prepare(PGconn* conn, const char* sql, const params& shape) {
    pg_result res(PQprepare(conn, "", sql, shape.size(), shape.types()));
    if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK) return {};
    const auto detail = one_line(res ? PQresultErrorMessage(res.get()) : "");
    if (detail.empty()) return std::unexpected(connection_error(conn, "PostgreSQL statement failed"));
    return std::unexpected("PostgreSQL statement failed: " + detail);
}

// Runs the statement prepare() made with `values`; the result must have `expected` status.
result<pg_result> run_prepared(PGconn* conn, const params& values, ExecStatusType expected) {
    const auto pointers = values.pointers();
    const auto lengths = values.lengths();
    pg_result res(PQexecPrepared(conn, "", values.size(), pointers.data(), lengths.data(), values.formats(), 0));
    if (res && PQresultStatus(res.get()) == expected) return res;
    const auto detail = one_line(res ? PQresultErrorMessage(res.get()) : "");
    if (detail.empty()) return std::unexpected(connection_error(conn, "PostgreSQL statement failed"));
    return std::unexpected("PostgreSQL statement failed: " + detail);
}

result<pg_result> query(PGconn* conn, const char* sql, const params& values = {}) {
    return run(conn, sql, values, PGRES_TUPLES_OK);
}

result<void> command(PGconn* conn, const char* sql, const params& values = {}) {
    auto res = run(conn, sql, values, PGRES_COMMAND_OK);
    if (!res) return std::unexpected(res.error());
    return {};
}

std::string text(const PGresult* res, int row, int column) {
    return {PQgetvalue(res, row, column), static_cast<std::size_t>(PQgetlength(res, row, column))};
}

template <typename T>
T number(const PGresult* res, int row, int column) {
    const char* value = PQgetvalue(res, row, column);
    T out{};
    std::from_chars(value, value + PQgetlength(res, row, column), out);
    return out;
}

// Rolls back unless committed, so an early return never leaves a transaction open on a pooled connection.
class transaction {
  public:
    explicit transaction(PGconn* conn) : m_conn(conn) {}
    ~transaction() {
        if (m_open) pg_result(PQexec(m_conn, "ROLLBACK"));
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    [[nodiscard]] result<void> begin() {
        auto begun = command(m_conn, "BEGIN");
        m_open = begun.has_value();
        return begun;
    }
    [[nodiscard]] result<void> commit() {
        auto committed = command(m_conn, "COMMIT");
        m_open = false;
        return committed;
    }

  private:
    PGconn* m_conn;
    bool m_open = false;
};

// What a connection URI may hold secretly: the password in its user information (libpq ends that at the first
// "@", a person may mean the last) and the value of a "password" parameter, each as written and percent-decoded.
std::vector<std::string> uri_secrets(std::string_view uri) {
    std::vector<std::string> found;
    const auto add = [&](std::string_view secret) {
        if (secret.empty()) return;
        found.emplace_back(secret);
        if (auto decoded = base::percent_decode(secret); decoded && !decoded->empty()) found.push_back(*decoded);
    };
    if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
        const auto rest = uri.substr(scheme + 3);
        const auto authority = rest.substr(0, rest.find('/'));
        for (const auto at : {authority.find('@'), authority.rfind('@')}) {
            if (at == std::string_view::npos) continue;
            const auto user_info = authority.substr(0, at);
            const auto colon = user_info.find(':');
            if (colon != std::string_view::npos) add(user_info.substr(colon + 1));
        }
    }
    if (const auto mark = uri.find('?'); mark != std::string_view::npos) {
        auto query = uri.substr(mark + 1);
        while (!query.empty()) {
            const auto pair = query.substr(0, query.find('&'));
            if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == "password") {
                add(pair.substr(eq + 1));
            }
            query.remove_prefix(std::min(query.size(), pair.size() + 1));
        }
    }
    // Longest first, so a secret that contains another is removed whole.
    std::ranges::sort(found, [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return found;
}

// libpq quotes a URI it cannot read in its message; the operator reads the message, other users may read the log.
std::string without_secrets(std::string message, std::string_view uri) {
    for (const auto& secret : uri_secrets(uri)) {
        for (auto at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3)) {
            message.replace(at, secret.size(), "***");
        }
    }
    return message;
}

result<PGconn*> connect(const std::string& uri) {
    // Keywords before "dbname" are defaults that the URI's own parameters override.
    // Notices (such as "relation already exists, skipping") would only clutter standard error.
    // Text is exchanged as UTF-8 whatever the database's own encoding, so it is stored as the server checked it.
    const std::array<const char*, 6> keywords = {"connect_timeout", "application_name", "options",
                                                 "client_encoding", "dbname",           nullptr};
    const std::array<const char*, 6> values = {"10",   "quorvix-server", "-c client_min_messages=warning",
                                               "UTF8", uri.c_str(),      nullptr};
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        auto message = without_secrets(connection_error(conn, "Cannot connect to PostgreSQL"), uri);
        PQfinish(conn);
        return std::unexpected(std::move(message));
    }
    return conn;
}

// The district's signing key, made when the database has none yet. Caller holds the migration lock
// inside its transaction, so servers starting at once on a new database make one key between them.
result<std::string> signing_key_under_lock(PGconn* conn) {
    auto rows = query(conn, "SELECT key FROM signing_key WHERE id = 1");
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) {
        auto fresh = random_bytes(k_signing_key_bytes);
        if (!fresh) return std::unexpected(fresh.error());
        const auto text = base::base64url_encode(*fresh);
        if (auto stored = command(conn, "INSERT INTO signing_key (id, key) VALUES (1, $1)", params().add(text));
            !stored) {
            return std::unexpected(stored.error());
        }
        return *fresh;
    }
    auto key = base::base64url_decode(text(rows->get(), 0, 0));
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected(
            "The signing key in the database is damaged; delete the row of table signing_key "
            "to make a new one");
    }
    return *key;
}

// Applies the missing schema steps one transaction each, then reads (or makes) the signing key. The
// advisory lock serialises servers that start at once, and the version is read after taking it,
// inside the same transaction.
result<std::string> migrate(PGconn* conn) {
    while (true) {
        transaction tx(conn);
        if (auto begun = tx.begin(); !begun) return std::unexpected(begun.error());
        if (auto locked = query(conn, "SELECT pg_advisory_xact_lock($1)", params().add(k_migration_lock)); !locked) {
            return std::unexpected(locked.error());
        }
        if (auto made = command(conn, "CREATE TABLE IF NOT EXISTS quorvix_schema (version INTEGER NOT NULL)"); !made) {
            return std::unexpected(made.error());
        }
        auto rows = query(conn, "SELECT version FROM quorvix_schema");
        if (!rows) return std::unexpected(rows.error());
        const bool first = PQntuples(rows->get()) == 0;
        const int version = first ? 0 : number<int>(rows->get(), 0, 0);
        if (version > k_schema_version) {
            return std::unexpected("The database has schema version " + std::to_string(version) +
                                   ", newer than this program's " + std::to_string(k_schema_version));
        }
        if (version == k_schema_version) {
            auto key = signing_key_under_lock(conn);
            if (!key) return std::unexpected(key.error());
            if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
            return key;
        }
        const auto sql = schema_step_sql(static_cast<std::size_t>(version), k_postgresql_dialect);
        // A step is fixed text with no parameters, possibly several statements, which only PQexec runs.
        pg_result applied(PQexec(conn, sql.c_str()));
        if (!applied || PQresultStatus(applied.get()) != PGRES_COMMAND_OK) {
            return std::unexpected(connection_error(conn, "Cannot apply schema step " + std::to_string(version + 1)));
        }
        const char* bump =
            first ? "INSERT INTO quorvix_schema (version) VALUES ($1)" : "UPDATE quorvix_schema SET version = $1";
        if (auto bumped = command(conn, bump, params().add(std::int64_t{version + 1})); !bumped) {
            return std::unexpected(bumped.error());
        }
        if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
    }
}

user_record read_user(const PGresult* res) {
    return user_record{.id = number<std::int64_t>(res, 0, 0),
                       .first_name = text(res, 0, 1),
                       .last_name = text(res, 0, 2),
                       .username = text(res, 0, 3),
                       .password_hash = text(res, 0, 4)};
}

// Takes the student's row lock for the rest of the transaction. Every write about one student goes
// through it, so writes about one student are serialised across all server instances, and a skill
// seen for the first time cannot be inserted twice. NO KEY UPDATE leaves the foreign key checks of
// other tables' inserts unblocked.
result<void> lock_student(PGconn* conn, std::int64_t user_id) {
    auto row = query(conn, "SELECT 1 FROM users WHERE id = $1 FOR NO KEY UPDATE", params().add(user_id));
    if (!row) return std::unexpected(row.error());
    if (PQntuples(row->get()) != 1) return std::unexpected("No user with id " + std::to_string(user_id));
    return {};
}

result<std::optional<double>> read_progression(PGconn* conn, std::int64_t user_id, std::string_view skill) {
    auto rows = query(conn, "SELECT progression FROM skills WHERE user_id = $1 AND skill_name = $2",
                      params().add(user_id).add(skill));
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) return std::optional<double>{};
    return std::optional<double>(number<double>(rows->get(), 0, 0));
}

// The open connections: idle ones wait here to be leased again, and at most `size` are open at once.
class connection_pool {
  public:
    // A pooled connection, handed back when the lease ends; a broken one is closed instead.
    using lease = pooled_lease<connection_pool, PGconn*>;

    connection_pool(std::string uri, std::size_t size) : m_uri(std::move(uri)), m_size(size) {}
    ~connection_pool() {
        for (PGconn* conn : m_idle) PQfinish(conn);
    }
    connection_pool(const connection_pool&) = delete;
    connection_pool& operator=(const connection_pool&) = delete;

    // An idle connection, or a new one while fewer than `size` are open; fails after waiting
    // k_lease_timeout for one to come back, or when connecting fails.
    [[nodiscard]] result<lease> acquire();

  private:
    friend lease;
    void give_back(PGconn* conn);

    std::string m_uri;
    std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<PGconn*> m_idle;
    std::size_t m_open = 0;  // connections in m_idle plus those leased out

  public:
    // Read once at start, under the migration lock.
    std::string signing_key;
};

result<connection_pool::lease> connection_pool::acquire() {
    std::unique_lock lock(m_mutex);
    if (!m_returned.wait_for(lock, k_lease_timeout, [this] { return !m_idle.empty() || m_open < m_size; })) {
        return std::unexpected("No PostgreSQL connection became free in time");
    }
    if (!m_idle.empty()) {
        PGconn* conn = m_idle.back();
        m_idle.pop_back();
        return lease(this, conn);
    }
    ++m_open;
    lock.unlock();
    auto conn = connect(m_uri);
    if (!conn) {
        lock.lock();
        --m_open;
        m_returned.notify_one();
        return std::unexpected(conn.error());
    }
    return lease(this, *conn);
}

void connection_pool::give_back(PGconn* conn) {
    // A connection that broke, or was left inside a transaction by a failed statement, is not reused;
    // the next request opens a fresh one.
    const bool reusable = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
    {
        const std::scoped_lock lock(m_mutex);
        if (reusable) {
            m_idle.push_back(conn);
        } else {
            --m_open;
        }
    }
    if (!reusable) PQfinish(conn);
    m_returned.notify_one();
}

using postgres_store = engine_store<connection_pool>;

// One write about a student's skill, in one transaction that holds the student's row lock: `write`
// gets the connection and the current progression in `skill` (none before the first observation) and
// returns the answer; the transaction is committed only when it succeeds.
template <class Write>
auto write_skill(connection_pool& pool, std::int64_t user_id, std::string_view skill, const Write& write)
    -> decltype(write(nullptr, std::optional<double>{})) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    PGconn* db = conn->get();
    transaction tx(db);
    if (auto begun = tx.begin(); !begun) return std::unexpected(begun.error());
    if (auto locked = lock_student(db, user_id); !locked) return std::unexpected(locked.error());
    auto current = read_progression(db, user_id, skill);
    if (!current) return std::unexpected(current.error());
    auto written = write(db, *current);
    if (!written) return written;
    if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
    return written;
}

// One user found by `sql`, which selects the user columns with the key as $1, or none.
result<std::optional<user_record>> find_user_by(connection_pool& pool, const char* sql, const params& key) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows = query(conn->get(), sql, key);
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) return std::optional<user_record>{};
    return std::optional<user_record>(read_user(rows->get()));
}

}  // namespace

// Whether a first write about `skill` stays within the student's bound on distinct skills: true when the
// skill already has a history (it is counted already) or the student has fewer than `limit`. Caller
// holds the student's row lock.
template <>
result<bool> may_add_skill(PGconn* conn, std::int64_t user_id, std::string_view skill, std::size_t limit) {
    auto logged = query(conn, "SELECT EXISTS (SELECT 1 FROM skill_log WHERE user_id = $1 AND skill_name = $2)",
                        params().add(user_id).add(skill));
    if (!logged) return std::unexpected(logged.error());
    if (text(logged->get(), 0, 0) == "t") return true;
    auto count = query(conn,
                       "SELECT count(*) FROM (SELECT skill_name FROM skills WHERE user_id = $1 "
                       "UNION SELECT skill_name FROM skill_log WHERE user_id = $1) AS named",
                       params().add(user_id));
    if (!count) return std::unexpected(count.error());
    return number<std::size_t>(count->get(), 0, 0) < limit;
}

// Whether `skill` has fewer than `limit` history entries recorded after `since`. Reads at most `limit`
// entries, the newest. Caller holds the student's row lock.
template <>
result<bool> may_log(PGconn* conn, std::int64_t user_id, std::string_view skill, std::int64_t since,
                     std::size_t limit) {
    auto count = query(conn,
                       "SELECT count(*) FROM (SELECT recorded_at FROM skill_log WHERE user_id = $1 AND skill_name = $2 "
                       "ORDER BY id DESC LIMIT $3) AS newest WHERE recorded_at > $4",
                       params().add(user_id).add(skill).add(static_cast<std::int64_t>(limit)).add(since));
    if (!count) return std::unexpected(count.error());
    return number<std::size_t>(count->get(), 0, 0) < limit;
}

// The key a student's client sent before, if it is still kept. Caller holds the student's row lock.
template <>
result<std::optional<kept_request>> find_request_key(PGconn* db, std::int64_t user_id, std::string_view key) {
    auto rows = query(db,
                      "SELECT request, progression, recorded_at FROM request_keys "
                      "WHERE user_id = $1 AND idempotency_key = $2",
                      params().add(user_id).add(key));
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) return std::optional<kept_request>{};
    return kept_request{.request = text(rows->get(), 0, 0),
                        .progression = number<double>(rows->get(), 0, 1),
                        .recorded_at = number<std::int64_t>(rows->get(), 0, 2)};
}

// Keeps a key with what its write gave, and forgets the student's keys past their lifetime. Caller holds the
// student's row lock inside the write's transaction, so the key is kept exactly when the write is.
template <>
result<void> keep_request_key(PGconn* db, std::int64_t user_id, const request_key& key, const kept_request& kept) {
    if (auto purged = command(db, "DELETE FROM request_keys WHERE user_id = $1 AND created_at <= $2",
                              params().add(user_id).add(key.now - k_request_key_lifetime));
        !purged) {
        return purged;
    }
    return command(
        db,
        "INSERT INTO request_keys (user_id, idempotency_key, request, progression, recorded_at, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        params().add(user_id).add(key.key).add(kept.request).add(kept.progression).add(kept.recorded_at).add(key.now));
}

template <>
result<void> write_progression(PGconn* db, std::int64_t user_id, std::string_view skill, double next) {
    return command(db,
                   "INSERT INTO skills (user_id, skill_name, progression) VALUES ($1, $2, $3) "
                   "ON CONFLICT (user_id, skill_name) DO UPDATE SET progression = EXCLUDED.progression",
                   params().add(user_id).add(skill).add(next));
}

template <>
result<void> append_log(PGconn* db, std::int64_t user_id, std::string_view skill, double progression,
                        std::int64_t now) {
    return command(db, "INSERT INTO skill_log (user_id, skill_name, progression, recorded_at) VALUES ($1, $2, $3, $4)",
                   params().add(user_id).add(skill).add(progression).add(now));
}

template <>
result<std::optional<std::int64_t>> postgres_store::create_user(const new_user& user) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows = query(conn->get(),
                      "INSERT INTO users (username, first_name, last_name, password_hash, username_key) "
                      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING RETURNING id",
                      params()
                          .add(user.username)
                          .add(user.first_name)
                          .add(user.last_name)
                          .add(user.password_hash)
                          .add(user.username_key));
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(number<std::int64_t>(rows->get(), 0, 0));
}

template <>
result<std::optional<user_record>> postgres_store::find_user(std::string_view username, std::string_view key) {
    return find_user_by(m_connection,
                        "SELECT id, first_name, last_name, username, password_hash FROM users "
                        "WHERE username = $1 OR username_key = $2 ORDER BY username = $1 DESC, id LIMIT 1",
                        params().add(username).add(key));
}

template <>
result<std::size_t> postgres_store::fill_username_keys(const std::function<std::string(std::string_view)>& key_of) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    PGconn* db = conn->get();
    transaction tx(db);
    if (auto begun = tx.begin(); !begun) return std::unexpected(begun.error());
    // The migration lock keeps servers starting at once from keying the same accounts in a different order.
    if (auto locked = query(db, "SELECT pg_advisory_xact_lock($1)", params().add(k_migration_lock)); !locked) {
        return std::unexpected(locked.error());
    }
    auto rows = query(db, "SELECT id, username FROM users WHERE username_key IS NULL ORDER BY id");
    if (!rows) return std::unexpected(rows.error());
    std::size_t left = 0;
    if (PQntuples(rows->get()) > 0) {
        if (auto prepared = prepare(db,
                                    "UPDATE users SET username_key = $1 WHERE id = $2 AND NOT EXISTS "
                                    "(SELECT 1 FROM users WHERE username_key = $1) RETURNING id",
                                    params().add(std::string_view()).add(std::int64_t{0}));
            !prepared) {
            return std::unexpected(prepared.error());
        }
    }
    for (int row = 0; row < PQntuples(rows->get()); ++row) {
        const auto id = number<std::int64_t>(rows->get(), row, 0);
        auto updated = run_prepared(db, params().add(key_of(text(rows->get(), row, 1))).add(id), PGRES_TUPLES_OK);
        if (!updated) return std::unexpected(updated.error());
        if (PQntuples(updated->get()) == 0) ++left;
    }
    if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
    return left;
}

template <>
result<std::optional<user_record>> postgres_store::find_user(std::int64_t id) {
    return find_user_by(m_connection,
                        "SELECT id, first_name, last_name, username, password_hash FROM users WHERE id = $1",
                        params().add(id));
}

template <>
result<void> postgres_store::add_refresh_token(std::int64_t user_id, std::string_view token_hash,
                                               std::int64_t expires_at, std::int64_t now) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    transaction tx(conn->get());
    if (auto begun = tx.begin(); !begun) return begun;
    // Rows another login is deleting at this moment are skipped, so concurrent logins never wait on
    // (or deadlock over) each other's clean-up.
    if (auto purged = command(conn->get(),
                              "DELETE FROM refresh_tokens WHERE token_hash IN (SELECT token_hash FROM refresh_tokens "
                              "WHERE expires_at <= $1 FOR UPDATE SKIP LOCKED)",
                              params().add(now));
        !purged) {
        return purged;
    }
    if (auto added =
            command(conn->get(), "INSERT INTO refresh_tokens (token_hash, user_id, expires_at) VALUES ($1, $2, $3)",
                    params().add(token_hash).add(user_id).add(expires_at));
        !added) {
        return added;
    }
    return tx.commit();
}

template <>
result<std::optional<std::int64_t>> postgres_store::refresh_token_owner(std::string_view token_hash, std::int64_t now) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows =
        query(conn->get(), "SELECT user_id, token_hash FROM refresh_tokens WHERE token_hash = $1 AND expires_at > $2",
              params().add(token_hash).add(now));
    if (!rows) return std::unexpected(rows.error());
    if (PQntuples(rows->get()) == 0) return std::optional<std::int64_t>{};
    // The index lookup already matched; comparing again in constant time keeps the check
    // independent of how the engine compares text.
    if (!constant_time_equal(text(rows->get(), 0, 1), token_hash)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(number<std::int64_t>(rows->get(), 0, 0));
}

template <>
result<std::vector<skill_progression>> postgres_store::progressions(std::int64_t user_id) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows = query(conn->get(), "SELECT skill_name, progression FROM skills WHERE user_id = $1 ORDER BY id",
                      params().add(user_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<skill_progression> out;
    out.reserve(static_cast<std::size_t>(PQntuples(rows->get())));
    for (int row = 0; row < PQntuples(rows->get()); ++row) {
        out.push_back({.skill_name = text(rows->get(), row, 0), .progression = number<double>(rows->get(), row, 1)});
    }
    return out;
}

template <>
result<bounded<keyed_write<double>>> postgres_store::observe_once(std::int64_t user_id, std::string_view skill,
                                                                  bool correct, const progression_update& update,
                                                                  const request_key& key) {
    using answer = bounded<keyed_write<double>>;
    return write_skill(m_connection, user_id, skill, [&](PGconn* db, std::optional<double> current) -> result<answer> {
        return observe_keyed(db,
                             {.bounds = bounds(), .user_id = user_id, .skill = skill, .current = current, .key = key},
                             correct, update);
    });
}

template <>
result<bounded<keyed_write<skill_log_entry>>> postgres_store::log_progression_once(std::int64_t user_id,
                                                                                   std::string_view skill,
                                                                                   double fallback,
                                                                                   const request_key& key) {
    using answer = bounded<keyed_write<skill_log_entry>>;
    return write_skill(m_connection, user_id, skill, [&](PGconn* db, std::optional<double> current) -> result<answer> {
        return log_keyed(db, {.bounds = bounds(), .user_id = user_id, .skill = skill, .current = current, .key = key},
                         fallback);
    });
}

template <>
result<std::vector<std::string>> postgres_store::logged_skills(std::int64_t user_id) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows =
        query(conn->get(), "SELECT skill_name FROM skill_log WHERE user_id = $1 GROUP BY skill_name ORDER BY MIN(id)",
              params().add(user_id));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(PQntuples(rows->get())));
    for (int row = 0; row < PQntuples(rows->get()); ++row) out.push_back(text(rows->get(), row, 0));
    return out;
}

template <>
result<std::vector<skill_log_entry>> postgres_store::skill_history(std::int64_t user_id, std::string_view skill) {
    auto conn = m_connection.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto rows = query(conn->get(),
                      "SELECT skill_name, progression, recorded_at FROM ("
                      "SELECT id, skill_name, progression, recorded_at FROM skill_log "
                      "WHERE user_id = $1 AND skill_name = $2 ORDER BY id DESC LIMIT $3) AS newest ORDER BY id",
                      params().add(user_id).add(skill).add(static_cast<std::int64_t>(k_history_limit)));
    if (!rows) return std::unexpected(rows.error());
    std::vector<skill_log_entry> out;
    out.reserve(static_cast<std::size_t>(PQntuples(rows->get())));
    for (int row = 0; row < PQntuples(rows->get()); ++row) {
        out.push_back({.skill_name = text(rows->get(), row, 0),
                       .progression = number<double>(rows->get(), row, 1),
                       .recorded_at = number<std::int64_t>(rows->get(), row, 2)});
    }
    return out;
}

template <>
result<std::optional<std::string>> postgres_store::shared_signing_key() {
    return std::optional<std::string>(m_connection.signing_key);
}

namespace {

// Takes the lock of one client address's login counts: pg_advisory_xact_lock's two-key form (which never meets the
// one-key migration lock), in a class of its own.
constexpr const char* k_lock_login_address = "SELECT pg_advisory_xact_lock(7106407, hashtext($1))";
// Every this many attempts, a book deletes all attempts that have left the window, of any address.
constexpr std::uint64_t k_login_sweep_every = 1000;

// login_limiter's counts, kept in table login_attempts. One transaction per attempt, under a lock on its address,
// so that attempts from one address through any number of instances are counted one after another.
class postgres_login_book final : public login_book {
  public:
    postgres_login_book(connection_pool& pool, const login_limits& limits) : m_pool(pool), m_limits(limits) {}

    result<login_verdict> begin(const std::string& name_key, const std::string& address, std::int64_t now,
                                bool delayed) override {
        auto conn = m_pool.acquire();
        if (!conn) return std::unexpected(conn.error());
        PGconn* db = conn->get();
        transaction tx(db);
        if (auto begun = tx.begin(); !begun) return std::unexpected(begun.error());
        const std::int64_t gone = now - m_limits.window_seconds;
        auto verdict = [&]() -> result<login_verdict> {
            if (auto locked = query(db, k_lock_login_address, params().add(address)); !locked) {
                return std::unexpected(locked.error());
            }
            if (auto swept = sweep(db, address, gone); !swept) return std::unexpected(swept.error());
            if (m_limits.per_user != 0) {
                auto rows = query(db,
                                  "SELECT count(*), min(started_at) FROM login_attempts "
                                  "WHERE address = $1 AND name_key = $2",
                                  params().add(address).add(name_key));
                if (!rows) return std::unexpected(rows.error());
                if (number<std::uint64_t>(rows->get(), 0, 0) >= m_limits.per_user) {
                    const auto oldest = number<std::int64_t>(rows->get(), 0, 1);
                    return login_verdict{.refused_for =
                                             std::max<std::int64_t>(1, oldest + m_limits.window_seconds - now)};
                }
            }
            if (!delayed && m_limits.delay.count() > 0 && m_limits.per_address != 0) {
                auto rows = query(db, "SELECT count(*) FROM login_attempts WHERE address = $1", params().add(address));
                if (!rows) return std::unexpected(rows.error());
                if (number<std::uint64_t>(rows->get(), 0, 0) >= m_limits.per_address) {
                    return login_verdict{.delay = m_limits.delay};
                }
            }
            if (m_limits.per_user != 0 || m_limits.per_address != 0) {
                auto added =
                    command(db, "INSERT INTO login_attempts (address, name_key, started_at) VALUES ($1, $2, $3)",
                            params().add(address).add(name_key).add(now));
                if (!added) return std::unexpected(added.error());
            }
            return login_verdict{};
        }();
        if (!verdict) return verdict;
        if (auto committed = tx.commit(); !committed) return std::unexpected(committed.error());
        return verdict;
    }

    void succeeded(const std::string& name_key, const std::string& address, std::int64_t started) override {
        // Failing to give an attempt back only leaves it counted until it leaves the window.
        auto conn = m_pool.acquire();
        if (!conn) return;
        (void)command(conn->get(),
                      "DELETE FROM login_attempts WHERE ctid = (SELECT ctid FROM login_attempts "
                      "WHERE address = $1 AND name_key = $2 AND started_at = $3 LIMIT 1)",
                      params().add(address).add(name_key).add(started));
    }

  private:
    // Forgets the address's attempts that have left the window, and now and then every address's.
    result<void> sweep(PGconn* db, const std::string& address, std::int64_t gone) {
        if (m_begun.fetch_add(1) % k_login_sweep_every == k_login_sweep_every - 1) {
            if (auto all = command(db, "DELETE FROM login_attempts WHERE started_at <= $1", params().add(gone)); !all) {
                return all;
            }
        }
        return command(db, "DELETE FROM login_attempts WHERE address = $1 AND started_at <= $2",
                       params().add(address).add(gone));
    }

    connection_pool& m_pool;
    login_limits m_limits;
    std::atomic<std::uint64_t> m_begun{0};
};

}  // namespace

template <>
std::unique_ptr<login_book> postgres_store::shared_login_book(const login_limits& limits) {
    return std::make_unique<postgres_login_book>(m_connection, limits);
}

result<std::unique_ptr<store>> open_postgres_store(const std::string& uri, std::size_t connections) {
    auto owner = std::make_unique<postgres_store>(uri, connections);
    auto conn = owner->connection().acquire();
    if (!conn) return std::unexpected(conn.error());
    auto key = migrate(conn->get());
    if (!key) return std::unexpected(key.error());
    owner->connection().signing_key = std::move(*key);
    return owner;
}

}  // namespace quorvix::server

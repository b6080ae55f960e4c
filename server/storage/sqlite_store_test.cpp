/*
 * Checks what opening a store leaves in the database file, both for a new file and for one holding
 * only the first schema step. Each test works in its own temporary directory. Version, journal
 * mode and index are read back over a separate plain SQLite connection, not through the store.
 */
#include "storage/sqlite_store.hpp"

#include "storage/schema.hpp"
#include "test/test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvix::server {
namespace {

using testing::temp_dir;

// Gives the first column of the first row as text, or "(none)" without a row, as when a name is
// missing from sqlite_master.
std::string pragma_text(const std::filesystem::path& file, const char* pragma) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
    std::string value = "(none)";
    if (sqlite3_step(stmt) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TEST(SqliteStore, KeepsTheSchemaVersionInUserVersionWithAWriteAheadLog) {
    temp_dir dir;
    const auto file = dir.path() / "db.sqlite3";
    // The store is a temporary, destroyed when this statement ends; both settings persist in the
    // file.
    ASSERT_TRUE(open_sqlite_store(file));
    EXPECT_EQ(pragma_text(file, "PRAGMA user_version"), std::to_string(k_schema_version));
    EXPECT_EQ(pragma_text(file, "PRAGMA journal_mode"), "wal");
}

// A database made before the expiry index existed is brought up to date, keeping its rows.
TEST(SqliteStore, MigratesADatabaseOfTheFirstVersion) {
    temp_dir dir;
    const auto file = dir.path() / "db.sqlite3";
    {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        const std::string first = schema_step_sql(0, k_sqlite_dialect);
        ASSERT_EQ(sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Version 1 records that only step 0 has run, so opening has to apply the later ones.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO users (username, first_name, last_name, password_hash) "
                               "VALUES ('old', 'O', 'L', 'h'); PRAGMA user_version = 1",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = open_sqlite_store(file);
    ASSERT_TRUE(store) << store.error();
    // The key is empty, so the old row must be found by its exact user name.
    EXPECT_TRUE((*store)->find_user("old", "").value());
    EXPECT_EQ(pragma_text(file, "PRAGMA user_version"), std::to_string(k_schema_version));
    EXPECT_EQ(pragma_text(file, "SELECT name FROM sqlite_master WHERE name = 'refresh_tokens_by_expiry'"),
              "refresh_tokens_by_expiry");
}

}  // namespace
}  // namespace quorvix::server

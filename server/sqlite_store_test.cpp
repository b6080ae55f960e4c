/*
 * Exercises the SQLite store against a real database file in a fresh temporary directory per test.
 * One test closes and reopens the file to check that data and schema version persist, and reads or
 * changes the version through a separate raw connection. The others keep one store open and check
 * how results depend on the rows already there.
 */
#include "sqlite_store.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvix::server {
namespace {

using testing::temp_dir;

int pragma_value(const std::filesystem::path& file, const char* pragma) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr);
    const int value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

TEST(SqliteStore, CreatesTheSchemaOnceAndRefusesANewerOne) {
    temp_dir dir;
    const auto file = dir.path() / "db.sqlite3";
    {
        auto store = sqlite_store::open(file);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(
            (*store)->create_user({.first_name = "A", .last_name = "B", .username = "a", .password_hash = "h"}));
    }
    EXPECT_EQ(pragma_value(file, "PRAGMA user_version"), sqlite_store::schema_version);
    {
        auto reopened = sqlite_store::open(file);
        ASSERT_TRUE(reopened) << reopened.error();
        const auto user = (*reopened)->find_user("a");
        ASSERT_TRUE(user && *user);
        EXPECT_EQ((*user)->first_name, "A");
    }
    // Assigning yields no row, hence -1; stepping the statement is what writes 99, which the next
    // open must refuse.
    EXPECT_EQ(pragma_value(file, "PRAGMA user_version = 99"), -1);
    EXPECT_FALSE(sqlite_store::open(file));
}

TEST(SqliteStore, ReportsTakenNamesAndExpiredTokens) {
    temp_dir dir;
    auto store = std::move(*sqlite_store::open(dir.path() / "db.sqlite3"));
    const new_user user{.first_name = "A", .last_name = "B", .username = "a", .password_hash = "h"};
    const auto id = store->create_user(user);
    ASSERT_TRUE(id && *id);
    const auto again = store->create_user(user);
    // A taken name is not an error: the outer result holds a value and the inner optional is
    // empty.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    ASSERT_TRUE(store->add_refresh_token(**id, "hash", 100));
    // The expiry second itself is already too late: with expiry 100, 99 finds the owner and 100
    // does not.
    EXPECT_EQ(store->refresh_token_owner("hash", 99).value(), **id);
    EXPECT_FALSE(store->refresh_token_owner("hash", 100).value());
    EXPECT_FALSE(store->refresh_token_owner("other", 0).value());
    // Foreign keys are enforced: a token for a user that does not exist is refused.
    EXPECT_FALSE(store->add_refresh_token(**id + 1, "orphan", 100));
}

TEST(SqliteStore, UpdatesProgressionFromTheStoredValue) {
    temp_dir dir;
    auto store = std::move(*sqlite_store::open(dir.path() / "db.sqlite3"));
    const auto id = **store->create_user({.first_name = "A", .last_name = "B", .username = "a", .password_hash = "h"});
    std::vector<std::optional<double>> seen;
    // Records what the store passes in: nothing at first, giving 0.25, then the stored 0.25,
    // giving 0.5. Quarters are exact in binary, so equality is reliable.
    auto step = [&](std::optional<double> current) {
        seen.push_back(current);
        return current.value_or(0.0) + 0.25;
    };
    EXPECT_EQ(store->update_progression(id, "x", step).value(), 0.25);
    EXPECT_EQ(store->update_progression(id, "x", step).value(), 0.5);
    EXPECT_EQ(seen, (std::vector<std::optional<double>>{std::nullopt, 0.25}));
    // An existing progression wins over the 0.9 passed in; "y" has none yet, so it takes 0.9.
    EXPECT_EQ(store->log_progression(id, "x", 0.9, 5).value().progression, 0.5);
    EXPECT_EQ(store->log_progression(id, "y", 0.9, 6).value().progression, 0.9);
}

}  // namespace
}  // namespace quorvix::server

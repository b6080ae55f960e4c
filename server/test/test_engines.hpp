#pragma once
// The two storage engines as test fixtures, so one suite runs against both: SQLite in a temporary
// data directory, and a fresh database on the test process's real PostgreSQL cluster.

#include "storage/store.hpp"
#include "test/test_postgres.hpp"
#include "test/test_support.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace quorvix::server::testing {

struct sqlite_engine {
    static constexpr const char* name = "SQLite";
    temp_dir dir;

    // False, with the reason, when the engine cannot run here.
    bool prepare(std::string&) { return true; }
    [[nodiscard]] std::string database() const { return ""; }
    [[nodiscard]] std::filesystem::path file() const { return dir.path() / "quorvix.sqlite3"; }
    // Runs one statement on the database file and returns the first column of the first row.
    std::string query(const std::string& sql) const {
        sqlite3* db = nullptr;
        sqlite3_open(file().c_str(), &db);
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            if (text) out = reinterpret_cast<const char*>(text);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }
    // An expression giving the bytes of a text column in hexadecimal (either case).
    static std::string hex(const std::string& column) { return "hex(" + column + ")"; }
    [[nodiscard]] int schema_version() const { return std::stoi(query("PRAGMA user_version")); }
    void set_schema_version(int version) const { query("PRAGMA user_version = " + std::to_string(version)); }
};

struct postgres_engine {
    static constexpr const char* name = "PostgreSQL";
    temp_dir dir;
    postgres_cluster* cluster = nullptr;
    std::string name_in_cluster;

    bool prepare(std::string& why) {
        cluster = postgres_cluster::shared(why);
        if (cluster == nullptr) return false;
        name_in_cluster = cluster->create_database();
        return true;
    }
    [[nodiscard]] std::string database() const { return cluster->uri(name_in_cluster); }
    std::string query(const std::string& sql) const { return cluster->query(name_in_cluster, sql); }
    static std::string hex(const std::string& column) { return "encode(convert_to(" + column + ", 'UTF8'), 'hex')"; }
    [[nodiscard]] int schema_version() const { return std::stoi(query("SELECT version FROM quorvix_schema")); }
    void set_schema_version(int version) const {
        (void)query("UPDATE quorvix_schema SET version = " + std::to_string(version));
    }
};

// The engines a typed suite runs against, and its fixture: `engine` is ready in each test, which is
// skipped, saying why, where the engine cannot run.
using engines = ::testing::Types<sqlite_engine, postgres_engine>;

template <typename Engine>
class engine_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!engine.prepare(why)) GTEST_SKIP() << why;
    }
    Engine engine;
};

// Readable names for typed and parameterised suites: "SQLite", "PostgreSQL".
struct engine_names {
    template <typename Engine>
    static std::string GetName(int) {
        return Engine::name;
    }
};

}  // namespace quorvix::server::testing

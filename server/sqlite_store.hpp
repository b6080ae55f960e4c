#pragma once
// The SQLite implementation of the storage interface: one database file, schema versions in
// PRAGMA user_version, WAL journal, foreign keys on, every write in an immediate transaction, so
// that several server processes can share one file without losing an update.

#include "store.hpp"

#include <filesystem>
#include <memory>

namespace quorvix::server {

// Opens (creating if needed) and migrates the database; fails on I/O errors and on a database
// written by a newer version of this program.
[[nodiscard]] result<std::unique_ptr<store>> open_sqlite_store(const std::filesystem::path& file);

}  // namespace quorvix::server

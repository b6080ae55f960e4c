#pragma once
// The SQLite implementation of the storage interface: one database file, schema versions in
// PRAGMA user_version, WAL journal, foreign keys on. Reads run on a pool of reader connections and
// never wait for writes; writes go through one writer connection in group commits (an immediate
// transaction, a savepoint per write, one sync for the group), so several server processes can
// share one file without losing an update and each write is acknowledged only once durable.

#include "storage/store.hpp"

#include <filesystem>
#include <memory>

namespace quorvix::server {

// Opens (creating if needed) and migrates the database; fails on I/O errors and on a database
// written by a newer version of this program.
[[nodiscard]] result<std::unique_ptr<store>> open_sqlite_store(const std::filesystem::path& file);

}  // namespace quorvix::server

#pragma once
// The PostgreSQL implementation of the storage interface, for several server instances sharing
// one database: a small pool of libpq connections, parameterised statements only, and each write
// in one transaction that holds the student's row lock (SELECT ... FOR NO KEY UPDATE).

#include "storage/store.hpp"

#include <memory>
#include <string>

namespace quorvix::server {

// Connects to `uri` (a libpq connection URI; a password may also come from PGPASSWORD or
// ~/.pgpass) and creates or migrates the schema. Fails when the server cannot be reached, the
// login is refused, or the schema is newer than this program's. At most `connections` are open at once.
[[nodiscard]] result<std::unique_ptr<store>> open_postgres_store(const std::string& uri, std::size_t connections);

}  // namespace quorvix::server

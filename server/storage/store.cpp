/*
 * Picks the storage engine from the form of the database setting and hands over to that engine's
 * open function.
 */
#include "storage/store.hpp"

#include "storage/postgres_store.hpp"
#include "storage/sqlite_store.hpp"

namespace quorvix::server {

bool is_postgresql_uri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

result<std::unique_ptr<store>> open_store(std::string_view database, const std::filesystem::path& data_dir,
                                          std::size_t connections) {
    if (database.empty()) return open_sqlite_store(data_dir / "quorvix.sqlite3");
    if (!is_postgresql_uri(database)) return std::unexpected("The database must be a postgresql:// URI");
    return open_postgres_store(std::string(database), connections);
}

}  // namespace quorvix::server

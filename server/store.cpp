#include "store.hpp"

#include "postgres_store.hpp"
#include "sqlite_store.hpp"

namespace quorvix::server {

bool is_postgresql_uri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

result<std::unique_ptr<store>> open_store(std::string_view database, const std::filesystem::path& data_dir) {
    if (database.empty()) {
        auto opened = sqlite_store::open(data_dir / "quorvix.sqlite3");
        if (!opened) return std::unexpected(opened.error());
        return std::unique_ptr<store>(std::move(*opened));
    }
    if (!is_postgresql_uri(database)) return std::unexpected("The database must be a postgresql:// URI");
    auto opened = postgres_store::open(std::string(database));
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<store>(std::move(*opened));
}

}  // namespace quorvix::server

#include "auth/token_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvix::auth {

namespace {

using base::os_text;
using base::read_text_file;
using base::staged_file;
using base::write_failure;

constexpr const char* refresh_file = "refresh.txt";
constexpr const char* jwt_file_name = "jwt.txt";
// The previous refresh token's second name while a sign-in puts the new pair in place.
constexpr const char* refresh_backup_file = ".refresh.txt.previous";

// Held while either token file is written or deleted, so a sign-out cannot interleave with a write and an exchange
// that finishes after a sign-out sees that "refresh.txt" is gone before it writes.
std::mutex token_files_mutex;

store_error file_error(std::string message) { return store_error{std::move(message)}; }

std::string path_in(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

struct file_prefixes {
    const char* create;
    const char* write;
};
constexpr file_prefixes jwt_prefixes{"Failed to create file for jwt token: ", "Failed to write to jwt token file: "};
constexpr file_prefixes refresh_prefixes{"Failed to create file for refresh token: ",
                                         "Failed to write to refresh token file: "};

// A token file that could not be made or written, in the words of its prefixes.
store_error token_file_error(const write_failure& failure, const file_prefixes& prefixes) {
    const char* prefix = failure.at == write_failure::stage::create ? prefixes.create : prefixes.write;
    return file_error(prefix + failure.message);
}

store_result<void> create_directory(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(file_error("Failed to create directory: " + ec.message()));
    return {};
}

// Writes a token file whole, readable by its owner only from the moment it exists. Caller holds the mutex.
store_result<void> write_token_file(const std::string& dir, const char* name, const std::string& bytes,
                                    const file_prefixes& prefixes) {
    auto created = create_directory(dir);
    if (!created) return created;
    auto written = base::replace_file(path_in(dir, name), bytes, S_IRUSR | S_IWUSR);
    if (!written) return std::unexpected(token_file_error(written.error(), prefixes));
    return {};
}

// Stages a token file beside its place, readable by its owner only from the moment it exists.
store_result<staged_file> stage_token_file(const std::string& dir, const char* name, const std::string& bytes,
                                           const file_prefixes& prefixes) {
    auto staged = staged_file::write(path_in(dir, name), bytes, S_IRUSR | S_IWUSR);
    if (!staged) return std::unexpected(token_file_error(staged.error(), prefixes));
    return std::move(*staged);
}

// Puts both token files in place, or neither: a refresh token beside another account's access token would sign the
// student in as two people at once. Both are written whole before either is renamed into place; if the second
// rename fails, the first file is put back as it was. Caller holds the mutex.
store_result<void> put_token_files(const std::string& dir, const std::string& refresh_token,
                                   const std::string& access_token) {
    auto refresh = stage_token_file(dir, refresh_file, refresh_token, refresh_prefixes);
    if (!refresh) return std::unexpected(refresh.error());
    auto jwt = stage_token_file(dir, jwt_file_name, access_token, jwt_prefixes);
    if (!jwt) return std::unexpected(jwt.error());

    // The old refresh token keeps a second name until the new pair is in place, so it can be restored exactly.
    const std::string refresh_path = path_in(dir, refresh_file);
    const std::string backup = path_in(dir, refresh_backup_file);
    bool had_refresh = ::link(refresh_path.c_str(), backup.c_str()) == 0;
    if (!had_refresh && errno == EEXIST) {
        // Left over from a sign-in that was cut short; the current file is the one to keep.
        ::unlink(backup.c_str());
        had_refresh = ::link(refresh_path.c_str(), backup.c_str()) == 0;
    }
    if (!had_refresh && errno != ENOENT) {
        int err = errno;
        // link() says EPERM for a directory; renaming over it would have said EISDIR, the clearer word.
        struct stat st{};
        if (::lstat(refresh_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
        return std::unexpected(file_error(std::string(refresh_prefixes.create) + os_text(err)));
    }
    auto drop_backup = [&] {
        if (had_refresh) ::unlink(backup.c_str());
    };

    if (auto put = refresh->commit(); !put) {
        drop_backup();
        return std::unexpected(file_error(refresh_prefixes.create + put.error().message));
    }
    if (auto put = jwt->commit(); !put) {
        if (had_refresh) {
            ::rename(backup.c_str(), refresh_path.c_str());
        } else {
            ::unlink(refresh_path.c_str());
        }
        return std::unexpected(file_error(jwt_prefixes.create + put.error().message));
    }
    drop_backup();
    return {};
}

// Deletes a file; a file that is already gone counts as deleted. Returns the operating system's text on failure.
std::optional<std::string> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return os_text(errno);
}

}  // namespace

std::string store_error::text() const { return "File error: " + message; }

store_result<void> set_jwt_token(const std::string& app_data_dir, const std::string& token) {
    std::lock_guard lock(token_files_mutex);
    return write_token_file(app_data_dir, jwt_file_name, token, jwt_prefixes);
}

store_result<bool> store_exchanged_token(const std::string& app_data_dir, const std::string& refresh_token,
                                         const std::string& token) {
    std::lock_guard lock(token_files_mutex);
    auto current = read_text_file(path_in(app_data_dir, refresh_file));
    if (!current.content || *current.content != refresh_token) return false;
    auto written = write_token_file(app_data_dir, jwt_file_name, token, jwt_prefixes);
    if (!written) return std::unexpected(written.error());
    return true;
}

store_result<void> store_token_pair(const std::string& app_data_dir, const std::string& refresh_token,
                                    const std::string& access_token) {
    // Both files under one lock, so a sign-out never sees a refresh token without its access token.
    std::lock_guard lock(token_files_mutex);
    auto created = create_directory(app_data_dir);
    if (!created) return created;
    return put_token_files(app_data_dir, refresh_token, access_token);
}

std::expected<std::string, std::string> read_refresh_token(const std::string& app_data_dir) {
    return std::move(read_text_file(path_in(app_data_dir, refresh_file)).content);
}

base::file_content read_jwt_token(const std::string& app_data_dir) {
    return read_text_file(path_in(app_data_dir, jwt_file_name));
}

std::expected<void, std::string> remove_token_files(const std::string& app_data_dir) {
    std::lock_guard lock(token_files_mutex);
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir, ec);
    if (ec) return std::unexpected(ec.message());
    auto refresh_failed = remove_file(path_in(app_data_dir, refresh_file));
    auto jwt_failed = remove_file(path_in(app_data_dir, jwt_file_name));
    // Only a sign-in cut short by a crash leaves this behind; it holds a refresh token all the same.
    static_cast<void>(remove_file(path_in(app_data_dir, refresh_backup_file)));
    if (refresh_failed) return std::unexpected(std::move(*refresh_failed));
    if (jwt_failed) return std::unexpected(std::move(*jwt_failed));
    return {};
}

}  // namespace quorvix::auth

#include "services/account.hpp"

#include "services/files.hpp"
#include "services/http.hpp"
#include "structs/json_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace quorvix::services {

namespace {

using json = nlohmann::json;

constexpr const char* refresh_file = "refresh.txt";
constexpr const char* jwt_file_name = "jwt.txt";
// The previous refresh token's second name while a sign-in puts the new pair in place.
constexpr const char* refresh_backup_file = ".refresh.txt.previous";

// Held while either token file is written or deleted, so a sign-out cannot interleave with a write and an exchange
// that finishes after a sign-out sees that "refresh.txt" is gone before it writes.
std::mutex token_files_mutex;

AccountError post_error(std::string message) { return AccountError{AccountError::Kind::Post, std::move(message)}; }
AccountError parse_error(std::string message) { return AccountError{AccountError::Kind::Parse, std::move(message)}; }
AccountError file_error(std::string message) { return AccountError{AccountError::Kind::File, std::move(message)}; }

std::string path_in(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

// User input and tokens are UTF-8 already; replacing stray bytes keeps the writer from throwing on the rare one
// that is not.
std::string body_of(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

request account_request(const endpoints& services, const char* method, const char* path) {
    request req;
    req.method = method;
    req.url = services.knowledge_url + path;
    req.ca_file = services.ca_file;
    return req;
}

// Decodes a whole answer body into a record; read and decode failures share one message.
template <class Record>
account_result<Record> decode(const response& res) {
    constexpr const char* prefix = "Failed to parse response: ";
    if (res.body_error) return std::unexpected(parse_error(prefix + *res.body_error));
    auto doc = structs::parse_strict(res.body);
    if (!doc) return std::unexpected(parse_error(prefix + doc.error()));
    auto record = Record::from_json(*doc);
    if (!record) return std::unexpected(parse_error(prefix + record.error()));
    return std::move(*record);
}

struct file_prefixes {
    const char* create;
    const char* write;
};
constexpr file_prefixes jwt_prefixes{"Failed to create file for jwt token: ", "Failed to write to jwt token file: "};
constexpr file_prefixes refresh_prefixes{"Failed to create file for refresh token: ",
                                         "Failed to write to refresh token file: "};

account_result<void> create_directory(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(file_error("Failed to create directory: " + ec.message()));
    return {};
}

// Writes a token file whole, readable by its owner only from the moment it exists. Caller holds the mutex.
account_result<void> write_token_file(const std::string& dir, const char* name, const std::string& bytes,
                                      const file_prefixes& prefixes) {
    auto created = create_directory(dir);
    if (!created) return created;
    auto written = replace_file(path_in(dir, name), bytes, S_IRUSR | S_IWUSR);
    if (!written) {
        const char* prefix = written.error().at == write_failure::stage::create ? prefixes.create : prefixes.write;
        return std::unexpected(file_error(prefix + written.error().message));
    }
    return {};
}

// Stages a token file beside its place, readable by its owner only from the moment it exists.
account_result<staged_file> stage_token_file(const std::string& dir, const char* name, const std::string& bytes,
                                             const file_prefixes& prefixes) {
    auto staged = staged_file::write(path_in(dir, name), bytes, S_IRUSR | S_IWUSR);
    if (!staged) {
        const char* prefix = staged.error().at == write_failure::stage::create ? prefixes.create : prefixes.write;
        return std::unexpected(file_error(prefix + staged.error().message));
    }
    return std::move(*staged);
}

// Puts both token files in place, or neither: a refresh token beside another account's access token would sign the
// student in as two people at once. Both are written whole before either is renamed into place; if the second
// rename fails, the first file is put back as it was. Caller holds the mutex.
account_result<void> put_token_files(const std::string& dir, const std::string& refresh_token,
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
        struct stat st {};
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

std::string AccountError::text() const {
    switch (kind) {
        case Kind::Post:
            return "Post error: " + message;
        case Kind::Parse:
            return "Parse error: " + message;
        case Kind::File:
            return "File error: " + message;
    }
    return message;
}

std::expected<JwtToken, std::string> JwtToken::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object for JwtToken"));
    auto jwt = structs::string_member(value, "jwt_token");
    if (!jwt) return std::unexpected(jwt.error());
    auto user = structs::string_member(value, "user_id");
    if (!user) return std::unexpected(user.error());
    auto valid = structs::bool_member(value, "valid");
    if (!valid) return std::unexpected(valid.error());
    return JwtToken{std::move(*jwt), std::move(*user), *valid};
}

account_result<std::string> get_refresh_token(const endpoints& services, const std::string& username,
                                              const std::string& password) {
    auto req = account_request(services, "POST", "/accounts/login");
    req.json_body = body_of(json{{"username", username}, {"password", password}});
    auto res = send(req);
    if (!res) return std::unexpected(post_error("Failed to signin: " + res.error().message));
    if (res->body_error) return std::unexpected(parse_error("Failed to parse response: " + *res->body_error));
    // The status is not examined: a refused login's error text becomes the "token" and the exchange rejects it.
    return res->text();
}

account_result<std::string> get_jwt_token(const endpoints& services, const std::string& refresh_token) {
    constexpr const char* prefix = "Failed to request a JWT Token: ";
    auto req = account_request(services, "POST", "/accounts/validate");
    req.json_body = body_of(json{{"token", refresh_token}});
    auto res = send(req);
    if (!res) return std::unexpected(post_error(prefix + res.error().message));
    auto answer = decode<JwtToken>(*res);
    if (!answer) return std::unexpected(answer.error());
    // An answer that says the refresh token is not valid does not sign anyone in, whatever token it carries.
    if (!answer->valid)
        return std::unexpected(post_error(std::string(prefix) + "the service reported the token as invalid"));
    return std::move(answer->jwt_token);
}

account_result<void> sign_up(const endpoints& services, const std::string& first_name, const std::string& last_name,
                             const std::string& username, const std::string& password) {
    auto req = account_request(services, "POST", "/accounts/register");
    req.json_body = body_of(
        json{{"first_name", first_name}, {"last_name", last_name}, {"username", username}, {"password", password}});
    auto res = send(req);
    if (!res) return std::unexpected(post_error("Failed to send new account request: " + res.error().message));
    if (res->status != 201) {
        return std::unexpected(post_error("Failed to create account error code: " + status_text(res->status)));
    }
    return {};
}

account_result<structs::Info> get_account_info(const endpoints& services, const std::string& access_token) {
    auto req = account_request(services, "GET", "/accounts/fetch");
    req.bearer = access_token;
    auto res = send(req);
    if (!res) return std::unexpected(post_error("Failed to recieve account information: " + res.error().message));
    return decode<structs::Info>(*res);
}

account_result<void> set_jwt_token(const std::string& app_data_dir, const std::string& token) {
    std::lock_guard lock(token_files_mutex);
    return write_token_file(app_data_dir, jwt_file_name, token, jwt_prefixes);
}

account_result<bool> store_exchanged_token(const std::string& app_data_dir, const std::string& refresh_token,
                                           const std::string& token) {
    std::lock_guard lock(token_files_mutex);
    auto current = read_text_file(path_in(app_data_dir, refresh_file));
    if (!current.content || *current.content != refresh_token) return false;
    auto written = write_token_file(app_data_dir, jwt_file_name, token, jwt_prefixes);
    if (!written) return std::unexpected(written.error());
    return true;
}

account_result<void> sign_in(const endpoints& services, const std::string& app_data_dir, const std::string& username,
                             const std::string& password) {
    auto refresh_token = get_refresh_token(services, username, password);
    if (!refresh_token) return std::unexpected(refresh_token.error());
    auto access_token = get_jwt_token(services, *refresh_token);
    if (!access_token) return std::unexpected(access_token.error());

    // Both files under one lock, so a sign-out never sees a refresh token without its access token.
    std::lock_guard lock(token_files_mutex);
    auto created = create_directory(app_data_dir);
    if (!created) return created;
    return put_token_files(app_data_dir, *refresh_token, *access_token);
}

std::expected<std::string, std::string> read_refresh_token(const std::string& app_data_dir) {
    return std::move(read_text_file(path_in(app_data_dir, refresh_file)).content);
}

text_file read_jwt_token(const std::string& app_data_dir) {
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

}  // namespace quorvix::services

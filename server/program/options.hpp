#pragma once
// Command-line settings of quorvix-server and the default data directory
// ($XDG_DATA_HOME/quorvix-server, else $HOME/.local/share/quorvix-server).

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvix::server {

struct command_line {
    std::string listen_address = "127.0.0.1";
    int port = 8443;
    // Listen on this Unix domain socket instead of TCP (the app's own companion server); empty: TCP.
    std::filesystem::path unix_socket;
    std::filesystem::path data_dir;
    std::optional<std::uint64_t> seed;
    // Empty for the embedded SQLite database, else a postgresql:// connection URI.
    std::string database;
    bool print_ca_path = false;
    bool help = false;
    // An operator's own certificate chain and key (both or neither).
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
    // Make a reviewer account with this name (password from standard input) and exit.
    std::optional<std::string> add_reviewer;
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 512;
    std::int64_t request_timeout_seconds = 10;
    std::size_t login_attempts_per_user = 10;
    std::size_t login_attempts_per_address = 100;
    std::int64_t login_window_seconds = 300;
    std::size_t login_queue = 256;
    std::size_t max_skills_per_student = 1000;
    std::size_t database_connections = 8;
    std::size_t max_history_per_skill_per_day = 200;
    // The access-token signing key shared by every instance of a district (base64url, 32 bytes or
    // more); empty: the database's key with --database, else the data directory's jwt.key.
    std::filesystem::path signing_key_file;
    // Balancers whose connections start with a PROXY protocol header naming the real client.
    std::vector<std::string> trusted_proxies;
    std::size_t registrations_per_address = 20;
    std::size_t requests_per_student = 50;
};

[[nodiscard]] std::string usage_text();

// Parses the arguments after the program name; `getenv` looks up XDG_DATA_HOME and HOME.
// The error is a one-line message for standard error.
[[nodiscard]] result<command_line> parse_command_line(
    const std::vector<std::string>& args, const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace quorvix::server

#pragma once
// Command-line settings of quorvix-server and the default data directory
// ($XDG_DATA_HOME/quorvix-server, else $HOME/.local/share/quorvix-server).

#include "crypto.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvix::server {

struct command_line {
    int port = 8443;
    std::filesystem::path data_dir;
    std::optional<std::uint64_t> seed;
    // Empty for the embedded SQLite database, else a postgresql:// connection URI.
    std::string database;
    bool print_ca_path = false;
    bool help = false;
};

[[nodiscard]] std::string usage_text();

// Parses the arguments after the program name; `getenv` looks up XDG_DATA_HOME and HOME.
// The error is a one-line message for standard error.
[[nodiscard]] result<command_line> parse_command_line(
    const std::vector<std::string>& args, const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace quorvix::server

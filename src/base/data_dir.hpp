#pragma once
// The per-user data directory of the XDG base directory rules, one rule for the app, the companion server it starts
// and quorvix-server itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::base {

// Reads one environment variable; nullopt when unset. Tests pass their own.
using env_reader = std::function<std::optional<std::string>(const char*)>;

// The process's own environment.
[[nodiscard]] std::optional<std::string> process_env(const char* name);

// XDG_DATA_HOME/name when XDG_DATA_HOME is absolute, else HOME/.local/share/name when HOME is absolute; nullopt when
// neither is (the rules ignore a relative XDG_DATA_HOME, and a relative HOME would make the place depend on the
// working directory). Does not create it. Any thread.
[[nodiscard]] std::optional<std::filesystem::path> user_data_dir(std::string_view name,
                                                                 const env_reader& env = process_env);

}  // namespace quorvix::base

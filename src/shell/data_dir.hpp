#pragma once
// The per-user application data directory, as the page asks for it through plugin:path|resolve_directory.

#include <expected>
#include <string>

namespace quorvix::shell {

// The base-directory kind the page passes for the application data directory.
inline constexpr int app_data_directory_kind = 14;

// XDG_DATA_HOME (when absolute) or HOME/.local/share, then the identifier. Does not create it. Fails when neither
// variable is usable. Any thread.
[[nodiscard]] std::expected<std::string, std::string> app_data_dir(const std::string& identifier);

}  // namespace quorvix::shell

#pragma once
// The shell's own commands that the page may call: the data-directory lookup and the link opener, as entries for the
// command table.

#include "bridge/command.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::shell {

// "plugin:path|resolve_directory" (key `directory`) and "plugin:opener|open_url" (key `url`), both run on the main
// thread. `identifier` names the data directory. Any thread.
[[nodiscard]] std::vector<bridge::command> shell_commands(const std::string& identifier);

// The data directory of `identifier` when `directory` is app_data_directory_kind; any other kind fails with
// "unsupported base directory kind <n>: ...", and so does a home that cannot be found. Any thread.
[[nodiscard]] std::expected<std::string, std::string> resolve_directory(const std::string& identifier,
                                                                        std::int64_t directory);

// Hands normalized_url(url) to the user's default handler. Fails with "Not allowed to open url <url>" when
// normalized_url refuses it, or "Failed to open url <url>: " and GIO's reason. Main thread.
[[nodiscard]] std::expected<void, std::string> open_url(const std::string& url);

// The form of `url` handed to the system's default handler: http, https and mailto only, refused (nullopt)
// when it is not UTF-8 or holds a control character, a space or another invisible character; otherwise parsed and
// written back by GLib with the scheme in lower case, a default port dropped, and non-ASCII bytes and the characters
// "<>\^`{|} as %XX. An http or https URL needs a host; a mailto URL may fill in only to, cc, bcc, subject and body
// (no attachment or any other field). Any thread.
[[nodiscard]] std::optional<std::string> normalized_url(std::string_view url);

// True when normalized_url accepts `url`.
[[nodiscard]] bool openable_url(std::string_view url);

}  // namespace quorvix::shell

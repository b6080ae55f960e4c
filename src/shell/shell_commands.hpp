#pragma once
// The shell's own commands that the page may call: the data-directory lookup and the link opener.

#include "bridge/command.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quorvix::shell {

// True for names the shell answers itself ("plugin:..."), which never reach the program's command table.
[[nodiscard]] bool is_shell_command(std::string_view name);

// Runs a shell command on the main thread. `identifier` names the data directory.
[[nodiscard]] bridge::reply run_shell_command(std::string_view name, const bridge::json& args,
                                              const std::string& identifier);

// The form of `url` handed to the system's default handler: http, https, mailto and tel only, refused (nullopt)
// when it is not UTF-8 or holds a control character, a space or another invisible character; otherwise parsed and
// written back by GLib with the scheme in lower case, a default port dropped, and non-ASCII bytes and the characters
// "<>\^`{|} as %XX. Any thread.
[[nodiscard]] std::optional<std::string> normalized_url(std::string_view url);

// True when normalized_url accepts `url`.
[[nodiscard]] bool openable_url(std::string_view url);

}  // namespace quorvix::shell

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

// True when `url` may be handed to the system's default handler: http, https, mailto and tel only.
[[nodiscard]] bool openable_url(std::string_view url);

}  // namespace quorvix::shell

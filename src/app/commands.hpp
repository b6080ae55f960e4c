#pragma once
// The program's command table: every command the page may call, with its argument keys in parameter order.

#include "bridge/command.hpp"
#include "bridge/dispatcher.hpp"
#include "services/endpoints.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quorvix::app {

// Where the commands get the service settings from, at the moment a command runs: fixed settings, or those of a
// local server that may still be starting (the call then waits for it). Called on worker threads.
using endpoints_source = std::function<std::expected<services::endpoints, std::string>()>;

// The program's commands, each bound to the service settings it needs; the shell adds its own two
// (shell::shell_commands) when the application starts. When a command that reached a service succeeds, results kept
// in the outbox are sent on `background` (none: they wait for the next grading or "Try again"). Any thread.
[[nodiscard]] std::vector<bridge::command> command_table(const services::endpoints& services,
                                                         bridge::executor background = nullptr);

// The same commands; each one that calls a service first asks `services` for the settings, and rejects with its error
// when there are none. Any thread.
[[nodiscard]] std::vector<bridge::command> command_table_for(endpoints_source services,
                                                             bridge::executor background = nullptr);

}  // namespace quorvix::app

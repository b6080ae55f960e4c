#pragma once
// The program's command table: every command the page may call, with its argument keys in parameter order.

#include "bridge/command.hpp"
#include "services/endpoints.hpp"

#include <vector>

namespace quorvix::app {

// The fifteen commands, each bound to the service settings it needs. Any thread.
[[nodiscard]] std::vector<bridge::command> command_table(const services::endpoints& services);

}  // namespace quorvix::app

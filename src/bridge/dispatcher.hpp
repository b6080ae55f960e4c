#pragma once
// Dispatch of command messages from the page: finds the command by exact name, runs sync commands on the calling
// thread and async commands on the worker pool, and hands the reply to a callback. Independent of GTK.

#include "bridge/command.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::bridge {

// A message from the page: {"command": name, "args": {...}}, args defaulting to an empty object.
struct message {
    std::string command;
    json args;
};

// Arrays and objects inside one another in a message, counting the outermost; the reader stops at a deeper one, so
// nothing that walks the arguments can run out of stack.
inline constexpr std::size_t max_message_depth = 64;

// Reads the page's message text; fails with "malformed command message" when it is not JSON, not such an object or
// nested deeper than max_message_depth. Any thread.
[[nodiscard]] std::expected<message, std::string> parse_message(std::string_view text);

// The reply as the page's script reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}, text that is not
// UTF-8 replaced. Any thread.
[[nodiscard]] std::string reply_text(const reply& result);

// Runs a job on a worker thread. The dispatcher never waits for it.
using executor = std::function<void(std::move_only_function<void()>)>;
// Receives the reply; for async commands it is called on the worker that ran the command.
using reply_handler = std::move_only_function<void(reply)>;

class dispatcher {
  public:
    dispatcher(std::vector<command> table, executor pool);

    // Returns false, after answering "Command <name> not found", when the name is not in the table. Any thread may
    // call it; a sync command runs before it returns.
    bool dispatch(std::string_view name, json args, reply_handler done) const;

  private:
    std::shared_ptr<const std::vector<command>> m_table;
    executor m_pool;
};

}  // namespace quorvix::bridge

/*
 * Turns the page's message text into a command name and arguments, runs the matching table entry,
 * and turns its result back into text. parse_message comes first, dispatch then picks the thread
 * by the command's mode, and reply_text writes the answer given to the handler. Failures travel as
 * error strings in the reply, including exceptions thrown by a command. The table is constant
 * after construction, so concurrent calls read it without a lock.
 */
#include "bridge/dispatcher.hpp"

#include "base/bounded_json.hpp"

#include <exception>
#include <string>

namespace quorvix::bridge {

static_assert(max_message_depth == base::max_json_depth, "the reader enforces the message bound");

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return text;
}

std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case json::value_t::string:
            // No backticks here: dump already puts the text in double quotes and escapes it.
            return "string " + value.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::array:
            return "a sequence";
        case json::value_t::object:
            return "a map";
        default:
            return "an unknown value";
    }
}

namespace {

// Nothing may escape a command into the event loop or a worker: an exception becomes the command error.
reply run_guarded(const command& cmd, const json& args) {
    try {
        return cmd.run(args);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("command `") + cmd.name + "` failed");
    }
}

}  // namespace

std::expected<message, std::string> parse_message(std::string_view text) {
    const std::string malformed = "malformed command message";
    auto read = base::read_ordered_json(text);
    if (!read) return std::unexpected(malformed);
    json& parsed = *read;
    if (!parsed.is_object()) return std::unexpected(malformed);
    auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) return std::unexpected(malformed);
    // The type of args is not checked here. A value such as null passes, and the argument reader
    // then reports the command's first required key as missing.
    auto args = parsed.find("args");
    return message{command->get<std::string>(), args != parsed.end() ? std::move(*args) : json::object()};
}

std::string reply_text(const reply& result) {
    // Written piece by piece rather than as one JSON object, which would copy the whole result first.
    constexpr auto replace = json::error_handler_t::replace;
    // The default error handler throws on bytes that are not UTF-8, which would lose the reply;
    // replace writes U+FFFD for them.
    if (result) return "{\"ok\":true,\"value\":" + result->dump(-1, ' ', false, replace) + "}";
    return "{\"ok\":false,\"error\":" + json(result.error()).dump(-1, ' ', false, replace) + "}";
}

dispatcher::dispatcher(std::vector<command> table, executor pool)
    : m_table(std::make_shared<const std::vector<command>>(std::move(table))), m_pool(std::move(pool)) {}

bool dispatcher::dispatch(std::string_view name, json args, reply_handler done) const {
    const command* found = nullptr;
    // The first entry with the name wins, so a later duplicate is never reached.
    for (const auto& cmd : *m_table) {
        if (cmd.name == name) {
            found = &cmd;
            break;
        }
    }
    if (found == nullptr) {
        // An unknown name is answered on the calling thread, before dispatch returns.
        done(std::unexpected("Command " + std::string(name) + " not found"));
        return false;
    }
    if (found->mode == runs::sync) {
        done(run_guarded(*found, args));
        return true;
    }
    // The task keeps the table alive on its own, so a reply may outlive the dispatcher.
    m_pool([table = m_table, found, args = std::move(args), done = std::move(done)]() mutable {
        // found points into the vector that table owns, so it stays valid while this task exists.
        // The name is not captured, since it is only a view of the caller's text.
        done(run_guarded(*found, args));
    });
    return true;
}

}  // namespace quorvix::bridge

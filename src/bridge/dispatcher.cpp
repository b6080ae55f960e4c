#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace quorvix::bridge {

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

// The deepest nesting of arrays and objects in `text`, strings skipped; exact for JSON text, and an overcount can
// only refuse text that the parser would refuse too.
std::size_t nesting_of(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::expected<message, std::string> parse_message(std::string_view text) {
    const std::string malformed = "malformed command message";
    if (nesting_of(text) > max_message_depth) return std::unexpected(malformed);
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::unexpected(malformed);
    auto command = parsed.find("command");
    if (command == parsed.end() || !command->is_string()) return std::unexpected(malformed);
    auto args = parsed.find("args");
    return message{command->get<std::string>(), args != parsed.end() ? std::move(*args) : json::object()};
}

dispatcher::dispatcher(std::vector<command> table, executor pool)
    : m_table(std::make_shared<const std::vector<command>>(std::move(table))), m_pool(std::move(pool)) {}

bool dispatcher::dispatch(std::string_view name, json args, reply_handler done) const {
    const command* found = nullptr;
    for (const auto& cmd : *m_table) {
        if (cmd.name == name) {
            found = &cmd;
            break;
        }
    }
    if (found == nullptr) {
        done(std::unexpected("Command " + std::string(name) + " not found"));
        return false;
    }
    if (found->mode == runs::sync) {
        done(run_guarded(*found, args));
        return true;
    }
    // The task keeps the table alive on its own, so a reply may outlive the dispatcher.
    m_pool([table = m_table, found, args = std::move(args), done = std::move(done)]() mutable {
        done(run_guarded(*found, args));
    });
    return true;
}

}  // namespace quorvix::bridge

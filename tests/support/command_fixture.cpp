/*
 * Loads the shared command list from a JSON file and checks a real command table against it. The
 * loader turns each entry into a fixture_command; the checker compares names, then looks up each
 * expected command and runs it with incomplete arguments, reading the missing-key error to learn
 * which key it asks for next.
 */
#include "support/command_fixture.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvix::test {

std::vector<fixture_command> command_fixture() {
    // With exceptions turned off, malformed JSON gives a discarded value, which the next check
    // turns into a test failure.
    auto document = bridge::json::parse(read_file(QUORVIX_COMMANDS_FIXTURE), nullptr, false);
    if (document.is_discarded() || !document.contains("commands")) {
        ADD_FAILURE() << "cannot parse " << QUORVIX_COMMANDS_FIXTURE;
        return {};
    }
    std::vector<fixture_command> out;
    for (const auto& entry : document["commands"]) {
        // A mode other than "sync" counts as async, and a missing "optional_args" becomes an empty
        // object.
        out.push_back({entry.at("name").get<std::string>(),
                       entry.at("mode") == "sync" ? bridge::runs::sync : bridge::runs::async, entry.at("args"),
                       entry.value("optional_args", bridge::json::object())});
    }
    return out;
}

void expect_table_matches(const std::vector<bridge::command>& table, const std::vector<fixture_command>& expected) {
    std::vector<std::string> names;
    for (const auto& c : table) names.push_back(c.name);
    std::vector<std::string> expected_names;
    for (const auto& c : expected) expected_names.push_back(c.name);
    // Sorting both lists makes order irrelevant, while a missing, extra or doubled name still
    // shows as a difference.
    std::ranges::sort(names);
    std::ranges::sort(expected_names);
    EXPECT_EQ(names, expected_names);

    for (const auto& command : expected) {
        SCOPED_TRACE(command.name);
        auto found = std::ranges::find(table, command.name, &bridge::command::name);
        // Must be fatal: the lines below dereference the iterator.
        ASSERT_NE(found, table.end());
        EXPECT_EQ(found->mode == bridge::runs::sync, command.mode == bridge::runs::sync) << "runs on the main thread";
        bridge::json args = bridge::json::object();
        // For keys a and b, the first run gets {} and must report a, the second gets only a and
        // must report b. The last key is added after the last run, so the full set is never
        // passed.
        for (const auto& [key, value] : command.args.items()) {
            auto r = found->run(args);
            ASSERT_FALSE(r.has_value()) << key;
            EXPECT_EQ(r.error(), "invalid args `" + key + "` for command `" + command.name + "`: command " +
                                     command.name + " missing required key " + key);
            args[key] = value;
        }
    }
}

}  // namespace quorvix::test

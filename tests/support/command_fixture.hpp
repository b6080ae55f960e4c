#pragma once
// The command list that the C++ and the interface's tests share (tests/fixtures/commands.json): each command's name,
// how it runs, and its argument keys in parameter order with a value of each one's type. Tests check a real command
// table against it, so neither suite restates the table.

#include "bridge/command.hpp"

#include <string>
#include <vector>

namespace quorvix::test {

struct fixture_command {
    std::string name;
    bridge::runs mode = bridge::runs::async;
    bridge::json args;      // an object, its keys in parameter order
    bridge::json optional;  // "optional_args": the keys the page may leave out, after those of `args`
};

// Every command of the fixture, in file order. Fails the running test when the file cannot be read.
[[nodiscard]] std::vector<fixture_command> command_fixture();

// Expects `table` to hold exactly the `expected` commands, each with its mode, and each to take its keys in order:
// with every earlier key present and well typed, the next one is the one reported missing. Runs no command to its
// end, so nothing reaches a service.
void expect_table_matches(const std::vector<bridge::command>& table, const std::vector<fixture_command>& expected);

}  // namespace quorvix::test

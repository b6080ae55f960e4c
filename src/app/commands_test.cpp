/*
 * Checks the command table by calling commands and comparing the JSON or the error text that comes
 * back, with no service behind them. The tests that need files give the command a directory under
 * the system's temporary directory, with the process id in its name so that parallel runs stay
 * apart. The steps inside such a test build on each other, because what one call or write leaves
 * in that directory decides the next result.
 */
#include "app/commands.hpp"

#include "support/command_fixture.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace quorvix::app {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using bridge::json;

// No request leaves these tests: the addresses are never reached.
const services::endpoints unreachable{"https://127.0.0.1:9", "https://127.0.0.1:9", ""};

// The shell adds its own "plugin:" commands to the table when the application starts; shell_test checks those.
TEST(CommandTable, MatchesTheCommandListSharedWithTheInterface) {
    auto expected = test::command_fixture();
    std::erase_if(expected, [](const test::fixture_command& c) { return c.name.starts_with("plugin:"); });
    // If the filter left nothing, a comparison with the table would say little about the commands,
    // so the test stops here.
    ASSERT_FALSE(expected.empty());
    test::expect_table_matches(command_table(unreachable), expected);
}

TEST(CommandTable, QuestionModeRoundTripsThroughTheBridge) {
    auto dir = fs::temp_directory_path() / ("quorvix-commands-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id could hold a conf.json and change
    // the first answer.
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::command_caller d{unreachable};
    json args = {{"app_data_dir", dir.string()}};

    EXPECT_EQ(d.call("read_question_type", json::object()).error(),
              "invalid args `app_data_dir` for command `read_question_type`: command read_question_type missing "
              "required key app_data_dir");
    // The refused call must leave no trace: the arguments are rejected before a settings file is
    // made.
    EXPECT_FALSE(fs::exists(dir / "conf.json"));

    // Without a conf.json the answer is false; the toggle stores the opposite and returns null, so
    // the next read gives true.
    EXPECT_EQ(d.call("read_question_type", args).value(), json(false));
    EXPECT_EQ(d.call("toggle_question_type", args).value(), json(nullptr));
    EXPECT_EQ(d.call("read_question_type", args).value(), json(true));
    EXPECT_EQ(test::read_file(dir / "conf.json"), "{\n  \"ai\": true\n}");

    // Valid JSON, but "true" is a string here and not a boolean, so the read must fail instead of
    // taking it as true. The temporary stream closes at the end of the statement, which puts the
    // text in the file before the next call.
    std::ofstream(dir / "conf.json") << "{\"ai\": \"true\"}";
    auto failed = d.call("read_question_type", args);
    ASSERT_THAT(failed, ErrorStartsWith("Failed to parse conf.json: "));
    fs::remove_all(dir);
}

// The local server may fail to start: nobody can be signed in then, but a caller that asks learns that a saved
// sign-in could not be checked.
TEST(CommandTable, WithoutServicesTheStatusCheckFailsOnlyForASavedSignInWhenAsked) {
    auto table = command_table_for([]() -> std::expected<services::endpoints, std::string> {
        return std::unexpected(std::string("The local services could not start: quorvix-server was not found"));
    });
    auto check = std::ranges::find(table, std::string("check_sign_in_status"), &bridge::command::name);
    // An assertion that ends the test, because the iterator is dereferenced below.
    ASSERT_NE(check, table.end());
    auto dir = fs::temp_directory_path() / ("quorvix-status-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    json args = {{"app_data_dir", dir.string()}};

    json asking = {{"app_data_dir", dir.string()}, {"report_unreachable", true}};

    // No refresh.txt exists yet, so there is no sign-in to check and the answer is a plain false,
    // even though the caller asked for failures.
    EXPECT_EQ(check->run(asking).value(), json(false));
    fs::create_directories(dir);
    std::ofstream(dir / "refresh.txt") << "r";
    EXPECT_EQ(check->run(asking).error(), "The local services could not start: quorvix-server was not found");
    // The same saved sign-in without `report_unreachable`: the failure is hidden and the answer is
    // false again.
    EXPECT_EQ(check->run(args).value(), json(false));
    fs::remove_all(dir);
}

TEST(CommandTable, UnknownCommandIsRefused) {
    EXPECT_EQ(test::command_caller{unreachable}.call("sign_in", json::object()).error(), "Command sign_in not found");
}

}  // namespace
}  // namespace quorvix::app

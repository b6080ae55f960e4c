#include "app/commands.hpp"

#include "support/commands.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace quorvix::app {
namespace {

using test::ErrorStartsWith;
using test::HasError;

namespace fs = std::filesystem;
using bridge::json;

// No request leaves these tests: the addresses are never reached.
const services::endpoints unreachable{"https://127.0.0.1:9", "https://127.0.0.1:9", ""};

TEST(CommandTable, NamesAreUniqueAndSettingsCommandsAreSync) {
    std::set<std::string> names;
    for (const auto& c : command_table({})) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        bool sync = c.name == "read_question_type" || c.name == "toggle_question_type";
        EXPECT_EQ(c.mode == bridge::runs::sync, sync) << c.name;
    }
    EXPECT_TRUE(names.contains("read_question_type"));
    EXPECT_TRUE(names.contains("toggle_question_type"));
}

TEST(CommandTable, EveryCommandTakesItsKeysInParameterOrder) {
    struct entry {
        const char* name;
        std::vector<std::pair<const char*, json>> keys;  // key and a value of its type
    };
    const json text = "x";
    const std::vector<entry> table = {
        {"signin", {{"app_data_dir", text}, {"username", text}, {"password", text}}},
        {"handle_sign_up", {{"first_name", text}, {"last_name", text}, {"username", text}, {"password", text}}},
        {"handle_sign_out", {{"app_data_dir", text}}},
        {"check_sign_in_status", {{"app_data_dir", text}}},
        {"get_account_details", {{"app_data_dir", text}}},
        {"handle_fetch_topics", {{"app_data_dir", text}}},
        {"handle_generate_questions", {{"app_data_dir", text}, {"topic", text}, {"amount", 1}}},
        {"generate_assessment", {{"app_data_dir", text}, {"topic", text}, {"amount", 1}}},
        {"grade_assessment", {{"app_data_dir", text}, {"results", json::array()}}},
        {"handle_fetch_progression", {{"app_data_dir", text}}},
        {"handle_fetch_skill_history", {{"app_data_dir", text}, {"skill_name", text}}},
        {"handle_fetch_historical_skills", {{"app_data_dir", text}}},
        {"handle_update_progression", {{"app_data_dir", text}, {"skill", text}, {"correct", true}}},
        {"read_question_type", {{"app_data_dir", text}}},
        {"toggle_question_type", {{"app_data_dir", text}}},
    };
    EXPECT_EQ(command_table({}).size(), table.size());
    test::command_caller d{unreachable};
    for (const auto& command : table) {
        // With every earlier key present and well typed, the next one is the one reported missing.
        json args = json::object();
        for (const auto& [key, value] : command.keys) {
            auto r = d.call(command.name, args);
            ASSERT_THAT(r, HasError()) << command.name;
            EXPECT_EQ(r.error(), std::string("invalid args `") + key + "` for command `" + command.name +
                                     "`: command " + command.name + " missing required key " + key);
            args[key] = value;
        }
    }
}

TEST(CommandTable, QuestionModeRoundTripsThroughTheBridge) {
    auto dir = fs::temp_directory_path() / ("quorvix-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::command_caller d{unreachable};
    json args = {{"app_data_dir", dir.string()}};

    EXPECT_EQ(d.call("read_question_type", json::object()).error(),
              "invalid args `app_data_dir` for command `read_question_type`: command read_question_type missing "
              "required key app_data_dir");
    EXPECT_FALSE(fs::exists(dir / "conf.json"));

    EXPECT_EQ(d.call("read_question_type", args).value(), json(false));
    EXPECT_EQ(d.call("toggle_question_type", args).value(), json(nullptr));
    EXPECT_EQ(d.call("read_question_type", args).value(), json(true));
    std::ifstream in(dir / "conf.json", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "{\n  \"ai\": true\n}");

    std::ofstream(dir / "conf.json") << "{\"ai\": \"true\"}";
    auto failed = d.call("read_question_type", args);
    ASSERT_THAT(failed, ErrorStartsWith("Failed to parse conf.json: "));
    fs::remove_all(dir);
}

TEST(CommandTable, UnknownCommandIsRefused) {
    EXPECT_EQ(test::command_caller{unreachable}.call("sign_in", json::object()).error(), "Command sign_in not found");
}

}  // namespace
}  // namespace quorvix::app

#include "app/commands.hpp"

#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace quorvix::app {
namespace {

namespace fs = std::filesystem;
using bridge::json;

bridge::reply call(const bridge::dispatcher& d, std::string_view name, const json& args) {
    std::promise<bridge::reply> settled;
    auto answer = settled.get_future();
    d.dispatch(name, args, [&settled](bridge::reply r) mutable { settled.set_value(std::move(r)); });
    return answer.get();
}

bridge::dispatcher make() {
    return bridge::dispatcher(command_table(services::endpoints{"https://127.0.0.1:9", "https://127.0.0.1:9", ""}),
                              [](std::move_only_function<void()> job) { std::thread(std::move(job)).detach(); });
}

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

TEST(CommandTable, QuestionModeRoundTripsThroughTheBridge) {
    auto dir = fs::temp_directory_path() / ("quorvix-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto d = make();
    json args = {{"app_data_dir", dir.string()}};

    EXPECT_EQ(call(d, "read_question_type", json::object()).error(),
              "invalid args `app_data_dir` for command `read_question_type`: command read_question_type missing "
              "required key app_data_dir");
    EXPECT_FALSE(fs::exists(dir / "conf.json"));

    EXPECT_EQ(call(d, "read_question_type", args).value(), json(false));
    EXPECT_EQ(call(d, "toggle_question_type", args).value(), json(nullptr));
    EXPECT_EQ(call(d, "read_question_type", args).value(), json(true));
    std::ifstream in(dir / "conf.json", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "{\n  \"ai\": true\n}");

    std::ofstream(dir / "conf.json") << "{\"ai\": \"true\"}";
    auto failed = call(d, "read_question_type", args);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to parse conf.json: ")) << failed.error();
    fs::remove_all(dir);
}

TEST(CommandTable, UnknownCommandIsRefused) {
    EXPECT_EQ(call(make(), "sign_in", json::object()).error(), "Command sign_in not found");
}

}  // namespace
}  // namespace quorvix::app

// Commands that touch only local files answer while service requests hang: the real command table on the real
// worker pool, with sixteen requests stalled on a service that accepts connections and never says a word.

#include "app/commands.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/main_loop.hpp"
#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"
#include "support/silent_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace quorvix {
namespace {

using namespace test::matchers;

namespace fs = std::filesystem;
using json = bridge::json;

std::future<bridge::reply> start(const bridge::dispatcher& commands, const std::string& name, json args) {
    auto settled = std::make_shared<std::promise<bridge::reply>>();
    auto answer = settled->get_future();
    commands.dispatch(name, std::move(args), [settled](bridge::reply r) { settled->set_value(std::move(r)); });
    return answer;
}

TEST(StalledServices, SignOutAndSettingsAnswerWhileSixteenRequestsAreStalled) {
    test::temp_dir dir;
    test::write_file(dir.path() / "refresh.txt", "refresh");
    test::write_file(dir.path() / "jwt.txt", test::make_jwt(4102444800));
    auto stalled = std::make_unique<test::silent_listener>();
    const services::endpoints services{stalled->base_url(), stalled->base_url(), ""};
    bridge::dispatcher commands(app::command_table(services), shell::run_on_worker);
    const json args{{"app_data_dir", dir.str()}};

    std::vector<std::future<bridge::reply>> hanging;
    for (int i = 0; i < 8; ++i) {
        hanging.push_back(start(commands, "get_account_details", args));
        hanging.push_back(start(commands, "handle_fetch_progression", args));
    }
    ASSERT_TRUE(stalled->wait_for_connections(16));

    auto sign_out = start(commands, "handle_sign_out", args);
    // A bound for a hang, not for speed: the command does a few file operations.
    ASSERT_EQ(sign_out.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto signed_out = sign_out.get();
    ASSERT_THAT(signed_out, HasValue());
    EXPECT_EQ(*signed_out, nullptr);
    EXPECT_FALSE(fs::exists(dir.path() / "refresh.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "jwt.txt"));

    auto mode = start(commands, "read_question_type", args);
    ASSERT_EQ(mode.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(mode.get(), json(false));

    for (auto& h : hanging) EXPECT_EQ(h.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Closing the connections ends the stalled requests with an error.
    stalled.reset();
    for (auto& h : hanging) EXPECT_FALSE(h.get().has_value());
}

}  // namespace
}  // namespace quorvix

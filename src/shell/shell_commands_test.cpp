#include "shell/shell_commands.hpp"

#include "shell/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvix::shell {
namespace {

using bridge::json;

class Env : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, v] : m_saved) v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    }
    static void set(const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(Env, DataDirectoryFollowsXdgThenHome) {
    struct row {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    for (auto r : {row{"/data", "/home/u", "/data/com.Quorvix.app"},
                   row{"relative", "/home/u", "/home/u/.local/share/com.Quorvix.app"},
                   row{"", "/home/u", "/home/u/.local/share/com.Quorvix.app"},
                   row{nullptr, "/home/u", "/home/u/.local/share/com.Quorvix.app"}}) {
        set("XDG_DATA_HOME", r.xdg);
        set("HOME", r.home);
        auto reply = run_shell_command("plugin:path|resolve_directory", {{"directory", 14}}, "com.Quorvix.app");
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(*reply, json(r.expected));
    }
    set("XDG_DATA_HOME", nullptr);
    set("HOME", nullptr);
    EXPECT_FALSE(app_data_dir("com.Quorvix.app").has_value());
}

TEST_F(Env, ResolveDirectoryRefusesOtherKindsAndBadArguments) {
    set("HOME", "/home/u");
    EXPECT_FALSE(run_shell_command("plugin:path|resolve_directory", {{"directory", 3}}, "id").has_value());
    EXPECT_EQ(run_shell_command("plugin:path|resolve_directory", json::object(), "id").error(),
              "invalid args `directory` for command `plugin:path|resolve_directory`: command "
              "plugin:path|resolve_directory missing required key directory");
    EXPECT_FALSE(run_shell_command("plugin:path|resolve_directory", {{"directory", "14"}}, "id").has_value());
    EXPECT_EQ(run_shell_command("plugin:fs|read", json::object(), "id").error(), "Command plugin:fs|read not found");
}

TEST(Opener, OnlyWebMailAndPhoneAddressesMayBeOpened) {
    for (const char* ok : {"https://example.org/a?b", "http://example.org", "mailto:a@example.org", "tel:+123"}) {
        EXPECT_TRUE(openable_url(ok)) << ok;
    }
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "quorvix://localhost/", "ftp://x",
                                "not a url", "", "https://", "smb://host/share"}) {
        EXPECT_FALSE(openable_url(refused)) << refused;
    }
    auto refused = run_shell_command("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "id");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
}

}  // namespace
}  // namespace quorvix::shell

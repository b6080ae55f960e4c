/*
 * Exercises the shell's page commands through a dispatcher built from shell_commands, so argument
 * checks and error texts are compared as the page would get them, and calls the URL functions
 * directly where just their verdict or normal form matters. Tests of the data directory share a
 * fixture that puts the environment back, because the lookup depends on XDG_DATA_HOME and HOME of
 * the whole process.
 */
#include "shell/shell_commands.hpp"

#include "bridge/dispatcher.hpp"
#include "shell/data_dir.hpp"
#include "support/command_fixture.hpp"
#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvix::shell {
namespace {

using namespace test::matchers;

using bridge::json;

// Runs one of the shell's commands as the page reaches it; both are sync, so the reply is there on return.
bridge::reply run_shell_command(std::string_view name, const json& args, const std::string& identifier) {
    // Work handed to this callback fails the test, which holds the commands to answering inside
    // dispatch.
    bridge::dispatcher table(shell_commands(identifier), [](std::move_only_function<void()>) { FAIL(); });
    // Stays in place if dispatch never replies, so a lost reply shows up as an error with its own
    // text.
    bridge::reply out = std::unexpected(std::string("no reply"));
    // The callback writes to a local by reference, which is sound only because it runs before this
    // function returns.
    table.dispatch(name, args, [&](bridge::reply r) { out = std::move(r); });
    return out;
}

TEST(ShellCommands, MatchTheCommandListSharedWithTheInterface) {
    auto expected = test::command_fixture();
    // The shared list is narrowed to names with the "plugin:" prefix, the ones the shell's own
    // table provides.
    std::erase_if(expected, [](const test::fixture_command& c) { return !c.name.starts_with("plugin:"); });
    // With nothing left to compare, the match below would prove little.
    ASSERT_FALSE(expected.empty());
    test::expect_table_matches(shell_commands("com.Quorvix.app"), expected);
}

// Saves both variables before each test and restores them afterwards, so a test may set or unset
// them freely.
class Env : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            // An unset variable is stored as nullopt, distinct from an empty one, so TearDown
            // unsets it again instead of leaving it empty.
            m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, v] : m_saved) v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
    }
    // A null value unsets the variable, while "" sets it to empty; the rows below need both cases.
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
    // Only an absolute XDG_DATA_HOME is used as it is. Relative, empty and unset values fall back
    // to .local/share under HOME.
    for (auto r : {row{"/data", "/home/u", "/data/com.Quorvix.app"},
                   row{"relative", "/home/u", "/home/u/.local/share/com.Quorvix.app"},
                   row{"", "/home/u", "/home/u/.local/share/com.Quorvix.app"},
                   row{nullptr, "/home/u", "/home/u/.local/share/com.Quorvix.app"}}) {
        set("XDG_DATA_HOME", r.xdg);
        set("HOME", r.home);
        // 14 is the value of app_data_directory_kind, the one kind resolve_directory accepts.
        auto reply = run_shell_command("plugin:path|resolve_directory", {{"directory", 14}}, "com.Quorvix.app");
        ASSERT_THAT(reply, HasValue());
        EXPECT_EQ(*reply, json(r.expected));
    }
    set("XDG_DATA_HOME", nullptr);
    set("HOME", nullptr);
    // With neither variable to go by, the lookup reports an error instead of making up a path.
    EXPECT_THAT(app_data_dir("com.Quorvix.app"), HasError());
}

TEST_F(Env, ResolveDirectoryRefusesOtherKindsAndBadArguments) {
    set("HOME", "/home/u");
    EXPECT_EQ(run_shell_command("plugin:path|resolve_directory", {{"directory", 3}}, "id").error(),
              "unsupported base directory kind 3: only 14 (application data) is available");
    EXPECT_EQ(run_shell_command("plugin:path|resolve_directory", json::object(), "id").error(),
              "invalid args `directory` for command `plugin:path|resolve_directory`: command "
              "plugin:path|resolve_directory missing required key directory");
    // A string holding digits is not converted to a number.
    EXPECT_EQ(run_shell_command("plugin:path|resolve_directory", {{"directory", "14"}}, "id").error(),
              "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: string \"14\", "
              "expected an integer");
    EXPECT_EQ(run_shell_command("plugin:fs|read", json::object(), "id").error(), "Command plugin:fs|read not found");
}

TEST(Opener, OnlyWebAddressesAndPlainMailMayBeOpened) {
    struct row {
        const char* url;
        bool opened;
    };
    // Field names are unescaped and lower-cased before the check, so "BCC" passes as bcc, while
    // "%61ttach" and "ATTACH" are both refused as attach.
    for (auto r :
         {row{"https://example.org/a?b", true}, row{"http://example.org", true}, row{"mailto:a@example.org", true},
          row{"mailto:a@example.org?subject=Hi&body=Line%201&cc=b@example.org&BCC=c@example.org", true},
          row{"mailto:?attach=/home/s/.local/share/refresh.txt", false},
          row{"mailto:a@example.org?subject=x&attachment=%2Fetc%2Fpasswd", false},
          row{"mailto:a@example.org?%61ttach=/etc/passwd", false}, row{"mailto:a@example.org?ATTACH=x", false},
          row{"mailto:a@example.org?in-reply-to=x", false}, row{"tel:+123", false}, row{"file:///etc/passwd", false},
          row{"javascript:alert(1)", false}, row{"quorvix://localhost/", false}, row{"ftp://x", false},
          row{"not a url", false}, row{"", false}, row{"https://", false}, row{"smb://host/share", false}}) {
        EXPECT_EQ(openable_url(r.url), r.opened) << r.url;
    }
    // Characters that a handler might read differently from what the person saw.
    for (const char* refused :
         {"https://example.org/a b", "https://example.org/\n", "https://example.org/a\tb", "https://example.org/\x7F",
          "https://example.org/\xC2\x85", "https://example.org/\xC2\xA0", "https://example.org/\xE2\x80\xAEgpj.exe",
          "https://example.org/\xE2\x80\x8B", "https://example.org/\xFF", " https://example.org"}) {
        // The escaped bytes are, in order, DEL, the C1 control U+0085, a no-break space, a
        // right-to-left override, a zero-width space, and 0xFF, which never occurs in UTF-8.
        EXPECT_FALSE(normalized_url(refused).has_value()) << refused;
    }
    auto embedded_nul =
        run_shell_command("plugin:opener|open_url", {{"url", std::string("https://a.org/\0x", 16)}}, "id");
    EXPECT_THAT(embedded_nul, HasError());
    auto refused = run_shell_command("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "id");
    ASSERT_THAT(refused, HasError());
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
}

TEST(Opener, WhatIsHandedOnIsTheNormalForm) {
    struct row {
        const char* url;
        const char* handed_on;
    };
    // The first row shows the scheme lowered and the default port 443 dropped while %20 and %2F
    // stay as written. In the third, the two UTF-8 bytes of é become %C3%A9.
    for (auto r : {row{"HTTPS://example.org:443/a%20b?q=%2F#f", "https://example.org/a%20b?q=%2F#f"},
                   row{"http://example.org", "http://example.org/"},
                   row{"https://example.org/G\xC3\xA9om\xC3\xA9trie", "https://example.org/G%C3%A9om%C3%A9trie"},
                   row{"https://example.org/\"<x>\\", "https://example.org/%22%3Cx%3E%5C"},
                   row{"mailto:a@example.org", "mailto:a@example.org"}}) {
        EXPECT_EQ(normalized_url(r.url), std::optional<std::string>(r.handed_on)) << r.url;
    }
    // The percent sign is not among the characters that get escaped, so "%zz" reaches the GLib
    // parser as written and is refused as a malformed escape.
    EXPECT_FALSE(normalized_url("https://example.org/%zz").has_value());
}

}  // namespace
}  // namespace quorvix::shell

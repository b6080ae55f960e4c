/*
 * Feeds the settings reader made-up environments and argument lists, and checks both the accepted
 * values and the errors. The variables come from a map, so the real environment has no influence,
 * but the certificate file is looked up on the real file system.
 */
#include "app/config.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quorvix::app {
namespace {

using namespace test::matchers;

// The map is captured by value, so the lookup stays valid after this function returns. A name that
// is not in the map reads as unset.
env_lookup env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Puts a program name in slot 0, which the reader skips, followed by pointers into `args`, which
// outlives the call.
std::expected<config, std::string> read(std::map<std::string, std::string> values, std::vector<std::string> args = {}) {
    std::vector<char*> argv{const_cast<char*>("quorvix")};
    for (auto& a : args) argv.push_back(a.data());
    return read_config(static_cast<int>(argv.size()), argv.data(), env_of(std::move(values)));
}

TEST(Config, ReadsServiceUrlsAndTheAutomationFlag) {
    auto c =
        read({{"QUORVIX_KNOWLEDGE_URL", "https://kt.example:8443/"}, {"QUORVIX_QUESTIONS_URL", "https://q.example"}},
             {"--automation"});
    ASSERT_THAT(c, HasValue());
    // The trailing "/" is gone while the port is kept.
    EXPECT_EQ(c->services.knowledge_url, "https://kt.example:8443");
    EXPECT_EQ(c->services.questions_url, "https://q.example");
    EXPECT_TRUE(c->services.ca_file.empty());
    EXPECT_TRUE(c->automation);
    EXPECT_FALSE(read({})->automation);
    EXPECT_TRUE(read({})->services.knowledge_url.starts_with("https://"));
}

TEST(Config, RefusesUnusableSettings) {
    // Among these are a wrong scheme, no scheme at all, a missing host and a user name with
    // password.
    for (const char* url : {"http://kt.example", "kt.example", "https://", "", "https://u:p@kt.example", "ftp://x"}) {
        auto c = read({{"QUORVIX_KNOWLEDGE_URL", url}});
        ASSERT_THAT(c, HasError(HasSubstr("QUORVIX_KNOWLEDGE_URL"))) << url;
        EXPECT_THAT(c, HasError(Not(HasSubstr("\n"))));
    }
    // The knowledge URL falls back to its default here, which shows that the second address is
    // checked as well.
    EXPECT_THAT(read({{"QUORVIX_QUESTIONS_URL", "http://q"}}), HasError());
    auto missing_ca = read({{"QUORVIX_CA_FILE", "/nonexistent/ca.pem"}});
    ASSERT_THAT(missing_ca, HasError(HasSubstr("QUORVIX_CA_FILE")));
    // A directory exists and may be readable, but it is not a regular file.
    EXPECT_THAT(read({{"QUORVIX_CA_FILE", "/"}}), HasError());

    auto ca = std::filesystem::temp_directory_path() / "quorvix-config-ca.pem";
    // Not a real certificate: the setting is accepted because the contents are not read at this
    // point.
    std::ofstream(ca) << "pem";
    EXPECT_EQ(read({{"QUORVIX_CA_FILE", ca.string()}}).value().services.ca_file, ca.string());
    std::filesystem::remove(ca);
}

}  // namespace
}  // namespace quorvix::app

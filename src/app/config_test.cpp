#include "app/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quorvix::app {
namespace {

env_lookup env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::expected<config, std::string> read(std::map<std::string, std::string> values, std::vector<std::string> args = {}) {
    std::vector<char*> argv{const_cast<char*>("quorvix")};
    for (auto& a : args) argv.push_back(a.data());
    return read_config(static_cast<int>(argv.size()), argv.data(), env_of(std::move(values)));
}

TEST(Config, ReadsServiceUrlsAndTheAutomationFlag) {
    auto c =
        read({{"QUORVIX_KNOWLEDGE_URL", "https://kt.example:8443/"}, {"QUORVIX_QUESTIONS_URL", "https://q.example"}},
             {"--automation"});
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->services.knowledge_url, "https://kt.example:8443");
    EXPECT_EQ(c->services.questions_url, "https://q.example");
    EXPECT_TRUE(c->services.ca_file.empty());
    EXPECT_TRUE(c->automation);
    EXPECT_FALSE(read({})->automation);
    EXPECT_TRUE(read({})->services.knowledge_url.starts_with("https://"));
}

TEST(Config, RefusesUnusableSettings) {
    for (const char* url : {"http://kt.example", "kt.example", "https://", "", "https://u:p@kt.example", "ftp://x"}) {
        auto c = read({{"QUORVIX_KNOWLEDGE_URL", url}});
        ASSERT_FALSE(c.has_value()) << url;
        EXPECT_NE(c.error().find("QUORVIX_KNOWLEDGE_URL"), std::string::npos);
        EXPECT_EQ(c.error().find('\n'), std::string::npos);
    }
    EXPECT_FALSE(read({{"QUORVIX_QUESTIONS_URL", "http://q"}}).has_value());
    auto missing_ca = read({{"QUORVIX_CA_FILE", "/nonexistent/ca.pem"}});
    ASSERT_FALSE(missing_ca.has_value());
    EXPECT_NE(missing_ca.error().find("QUORVIX_CA_FILE"), std::string::npos);
    EXPECT_FALSE(read({{"QUORVIX_CA_FILE", "/"}}).has_value());

    auto ca = std::filesystem::temp_directory_path() / "quorvix-config-ca.pem";
    std::ofstream(ca) << "pem";
    EXPECT_EQ(read({{"QUORVIX_CA_FILE", ca.string()}}).value().services.ca_file, ca.string());
    std::filesystem::remove(ca);
}

}  // namespace
}  // namespace quorvix::app

/*
 * Runs user_data_dir over a table of made-up environments, so the result does not depend on the
 * machine running the test.
 */
#include "base/data_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace quorvix::base {
namespace {

TEST(DataDir, FollowsTheXdgRulesAndRefusesRelativePlaces) {
    struct row {
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    };
    // The first row sets both variables and XDG_DATA_HOME wins; a relative or empty one falls back
    // to HOME. The nullopt rows leave no absolute path to use.
    const row rows[] = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/s"}}, "/x/data/app"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/s"}}, "/home/s/.local/share/app"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/s"}}, "/home/s/.local/share/app"},
        {{{"HOME", "/home/s"}}, "/home/s/.local/share/app"},
        {{{"XDG_DATA_HOME", "relative"}}, std::nullopt},
        {{{"HOME", "home/s"}}, std::nullopt},
        {{{"HOME", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [env, expected] : rows) {
        auto reader = [&env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            // A missing name reads as unset, which keeps it distinct from the rows that set an
            // empty string.
            return it == env.end() ? std::nullopt : std::optional(it->second);
        };
        auto dir = user_data_dir("app", reader);
        SCOPED_TRACE(expected.value_or("(none)"));
        ASSERT_EQ(dir.has_value(), expected.has_value());
        if (expected) EXPECT_EQ(dir->string(), *expected);
    }
}

}  // namespace
}  // namespace quorvix::base

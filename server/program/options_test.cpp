/*
 * Checks which settings parse_command_line reads from the arguments, which defaults it fills in
 * and what it refuses. Each call gets its own argument list and a made-up environment, so the
 * variables of the machine running the tests play no part. Cases that expect a flag to be refused
 * still supply --data-dir or HOME; otherwise the missing data directory could be the reason for
 * the error and hide a flag wrongly accepted.
 */
#include "program/options.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvix::server {
namespace {

using namespace test::matchers;

// The lambda keeps its own copy of the map, so it stays usable after this function returns. A name
// that is not in the map reads as an unset variable.
auto environment(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(CommandLine, DefaultsFollowXdgDataHomeThenHome) {
    const auto xdg = parse_command_line({}, environment({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}));
    ASSERT_TRUE(xdg);
    EXPECT_EQ(xdg->data_dir, "/x/data/quorvix-server");
    EXPECT_EQ(xdg->port, 8443);
    // No seed is an empty optional, which is different from an explicit seed of 0.
    EXPECT_FALSE(xdg->seed);

    // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
    const auto relative = parse_command_line({}, environment({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}));
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->data_dir, "/home/u/.local/share/quorvix-server");
    // With neither variable nor --data-dir there is no directory to fall back on, so even an empty
    // command line is an error.
    EXPECT_FALSE(parse_command_line({}, environment({})));
}

TEST(CommandLine, ReadsFlagsInBothSpellings) {
    // "--port 0" checks that zero, the request for a free port, lies inside the accepted range.
    const auto parsed = parse_command_line({"--port", "0", "--data-dir=/d", "--seed=12"}, environment({}));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->port, 0);
    EXPECT_EQ(parsed->data_dir, "/d");
    EXPECT_EQ(parsed->seed, 12u);
    // Help needs no data directory, so it succeeds in the empty environment that fails above.
    EXPECT_TRUE(parse_command_line({"--help"}, environment({}))->help);
}

TEST(CommandLine, ReadsTheListeningAddressCertificateAndLimits) {
    // Mixes both spellings and sets two limits to 0, which is allowed for the ones that can be
    // turned off.
    const auto v4 = parse_command_line({"--listen", "0.0.0.0:443", "--cert", "/c.pem", "--key=/k.pem",
                                        "--max-connections-per-address", "64", "--login-attempts-per-address", "0",
                                        "--request-timeout=5", "--registrations-per-address=0", "--data-dir", "/d"},
                                       environment({}));
    ASSERT_TRUE(v4) << v4.error();
    EXPECT_EQ(v4->listen_address, "0.0.0.0");
    EXPECT_EQ(v4->port, 443);
    EXPECT_EQ(v4->certificate_file, "/c.pem");
    EXPECT_EQ(v4->key_file, "/k.pem");
    EXPECT_EQ(v4->max_connections_per_address, 64u);
    EXPECT_EQ(v4->login_attempts_per_address, 0u);
    EXPECT_EQ(v4->request_timeout_seconds, 5);
    const auto district =
        parse_command_line({"--signing-key", "/etc/quorvix/district.key", "--trusted-proxy", "10.0.0.5",
                            "--trusted-proxy=::ffff:10.0.0.6", "--max-skills-per-student", "50",
                            "--max-history-per-skill-per-day=9", "--database-connections", "4", "--data-dir", "/d"},
                           environment({}));
    ASSERT_TRUE(district) << district.error();
    EXPECT_EQ(district->signing_key_file, "/etc/quorvix/district.key");
    // The second address was given in its IPv4-mapped form and is stored as plain IPv4. Repeated
    // flags add up in the order given.
    EXPECT_EQ(district->trusted_proxies, (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(district->max_skills_per_student, 50u);
    EXPECT_EQ(district->max_history_per_skill_per_day, 9u);
    EXPECT_EQ(district->database_connections, 4u);
    // The nearest values on either side of the accepted range, 1 to 16.
    for (const char* outside : {"0", "17"}) {
        EXPECT_FALSE(parse_command_line({"--database-connections", outside, "--data-dir", "/d"}, environment({})));
    }
    // Only literal IP addresses are accepted; a host name is not looked up.
    EXPECT_FALSE(parse_command_line({"--trusted-proxy", "balancer.local", "--data-dir", "/d"}, environment({})));
    // Unlike the limits that 0 switches off, this one has a lower bound of 1.
    EXPECT_FALSE(parse_command_line({"--max-skills-per-student", "0", "--data-dir", "/d"}, environment({})));
    EXPECT_EQ(v4->registrations_per_address, 0u);
    const auto v6 = parse_command_line({"--listen=[::]:0", "--data-dir", "/d"}, environment({}));
    ASSERT_TRUE(v6) << v6.error();
    // The brackets only separate the address from the port and are not stored.
    EXPECT_EQ(v6->listen_address, "::");
    EXPECT_EQ(v6->port, 0);
    const auto defaults = parse_command_line({"--data-dir", "/d"}, environment({}));
    EXPECT_EQ(defaults->listen_address, "127.0.0.1");
    EXPECT_EQ(defaults->login_attempts_per_user, 10u);
    EXPECT_EQ(defaults->registrations_per_address, 20u);
    EXPECT_EQ(defaults->requests_per_student, 50u);
    EXPECT_EQ(
        parse_command_line({"--requests-per-student", "0", "--data-dir", "/d"}, environment({}))->requests_per_student,
        0u);
    EXPECT_EQ(parse_command_line({"--add-reviewer", "tamsel", "--data-dir", "/d"}, environment({}))->add_reviewer,
              "tamsel");
    EXPECT_EQ(parse_command_line({"--unix-socket=/run/user/7/q/s", "--data-dir", "/d"}, environment({}))->unix_socket,
              "/run/user/7/q/s");
    EXPECT_EQ(defaults->unix_socket, "");
}

TEST(CommandLine, RejectsBadFlags) {
    // The address entries each break a different rule: "8443" has no colon, "::1:80" has several
    // without brackets, ":80" has no host, "[::1]80" lacks the "]:" and 70000 is beyond the last
    // port. The entries with two flags are made of values that are valid on their own, so only the
    // combination can be refused.
    const std::vector<std::vector<std::string>> bad = {
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--seed", "-3"},
        {"--data-dir="},
        {"--verbose"},
        {"--help=yes"},
        {"stray"},
        {"--listen", "8443"},
        {"--listen", "::1:80"},
        {"--listen", ":80"},
        {"--listen", "[::1]80"},
        {"--listen", "1.2.3.4:70000"},
        {"--port", "1", "--listen", "1.2.3.4:5"},
        {"--cert", "/c"},
        {"--key", "/k"},
        {"--max-connections", "0"},
        {"--request-timeout", "0"},
        {"--login-window", "x"},
        {"--add-reviewer="},
        {"--unix-socket", "relative/s"},
        {"--unix-socket="},
        {"--unix-socket", "/r/s", "--port", "0"},
        {"--listen", "127.0.0.1:0", "--unix-socket", "/r/s"},
    };
    // The first argument is printed on failure to show which entry was accepted.
    for (const auto& args : bad) EXPECT_FALSE(parse_command_line(args, environment({{"HOME", "/h"}}))) << args[0];
}

TEST(CommandLine, ChoosesPostgreSqlByConnectionUri) {
    EXPECT_EQ(parse_command_line({}, environment({{"HOME", "/h"}}))->database, "");
    // Both scheme spellings are accepted and the URI is stored exactly as given, query included.
    for (const std::string uri : {"postgresql://quorvix@db.school/quorvix", "postgres:///quorvix?host=/run/pg"}) {
        const auto parsed = parse_command_line({"--database", uri}, environment({{"HOME", "/h"}}));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->database, uri);
    }
    // Anything else is refused, without repeating a password the text may hold.
    for (const std::string bad : {"--database=mysql://u:hunter2@h/db", "--database=", "--database=/var/db.sqlite3"}) {
        const auto refused = parse_command_line({bad}, environment({{"HOME", "/h"}}));
        ASSERT_FALSE(refused) << bad;
        // Only the first text contains the password, so that is the round in which this check has
        // something to find.
        EXPECT_THAT(refused, HasError(Not(HasSubstr("hunter2"))));
    }
}

}  // namespace
}  // namespace quorvix::server

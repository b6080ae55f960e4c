// The name rule through the real server on each storage engine: what registration accepts is stored byte for byte,
// spellings of one name are one account, the reviewer's name is reserved in every spelling, and no name can reach
// another account or another account's login allowance.

#include "common/crypto.hpp"
#include "test/test_engines.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace quorvix::server {
namespace {

using namespace std::string_literals;
using nlohmann::json;
using testing::bearer;
using testing::body_json;
using testing::engine_names;
using testing::engine_test;
using testing::engines;
using testing::running_server;

// TYPED_TEST_SUITE needs a fixture template with one type parameter, which this alias gives. Each
// TYPED_TEST below then runs once for every type in engines. The fixture's base depends on that
// type, so the tests must reach its members through this->.
template <typename Engine>
using NamesOnEngine = engine_test<Engine>;
TYPED_TEST_SUITE(NamesOnEngine, engines, engine_names);

// The defaults make an acceptable account, so a row spells out only what it varies. Rows fill the
// fields by position: {"zoe", 400, "F", "L", " "} tests the password. A new field therefore
// belongs at the end, with a default.
struct sign_up_case {
    std::string username;
    int status;
    std::string first_name = "F";
    std::string last_name = "L";
    std::string password = "password1";
};

std::string hex_text(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Evens out engines that write hex digits in upper case, as hex_text writes lower case.
// std::tolower is undefined for negative values, hence the cast to unsigned char first.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

httplib::Result post(httplib::SSLClient& client, const std::string& path, const json& body) {
    return client.Post(path, body.dump(), "application/json");
}

TYPED_TEST(NamesOnEngine, RegistrationTakesOnlyNamesOfTheRuleAndStoresThemExactly) {
    running_server server(this->engine.dir.path(), 7, this->engine.database());
    auto client = server.client();
    // All rows go to one server and one database, so their order matters: a 409 row needs the 201
    // row before it that took the name. The refused "zoe" rows come before the accepted one, which
    // also shows that a refusal does not use up the name. Literals with \0 need the s suffix, or
    // the string would end at the NUL.
    const std::vector<sign_up_case> cases = {
        {"maya13", 201},
        {"Maya13", 409},
        {"MAYA13", 409},
        {"\u00C9mile", 201},
        {"E\u0301mile", 409},
        {"\u00E9MILE", 409},
        {"tamsel", 403},
        {"Tamsel", 403},
        {"TAMSEL", 403},
        {"tamsel\0"s, 400},
        {"tamsel\0x"s, 400},
        {"alice\0N"s, 400},
        {"a\u0001b", 400},
        {"a\u0085b", 400},
        {"evil\u202Etxt.exe", 400},
        {"iso\u2066late\u2069", 400},
        {"ma\u200Bya13", 400},
        {"\uFEFFzoe", 400},
        {"", 400},
        {" ", 400},
        {" zoe", 400},
        {std::string(64, 'l'), 201},
        {std::string(65, 'm'), 400},
        {"zoe", 400, std::string(60 * 1024, 'z')},
        {"zoe", 400, "Zo\u202Ee"},
        {"zoe", 400, "F", "L\0x"s},
        {"zoe", 400, "F", "L", " "},
        {"zoe", 400, "F", "L", "1234567"},
        {"zoe", 201, "Zo\u00EB \U0001F98A", "O'Brien \"\\%_ ", "12345678"},
        {"o'brien \"\\%_", 201, "", ""},
        {"\u03A9mega", 201},
        {"\u03C9MEGA", 409},
        {"\u5B66\u751F", 201, std::string(100, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.username) + " " + ::testing::PrintToString(c.first_name));
        const json account = {{"first_name", c.first_name},
                              {"last_name", c.last_name},
                              {"username", c.username},
                              {"password", c.password}};
        const auto made = post(*client, "/accounts/register", account);
        // Stops the test when no answer came, since the next line dereferences the result.
        ASSERT_TRUE(made);
        EXPECT_EQ(made->status, c.status) << made->body;
        if (c.status != 201) continue;
        EXPECT_EQ(body_json(made)["username"], c.username);

        // The server answers with exactly what it was given, and that is what the database holds.
        const auto login = post(*client, "/accounts/login", {{"username", c.username}, {"password", c.password}});
        ASSERT_TRUE(login);
        ASSERT_EQ(login->status, 200);
        const auto fetched = body_json(client->Get("/accounts/fetch", bearer(server.access_token(login->body))));
        // Compares the whole object, so an extra field in the answer fails the test as well.
        EXPECT_EQ(fetched, (json{{"first_name", c.first_name}, {"last_name", c.last_name}, {"username", c.username}}));
        const auto id = body_json(made)["user_id"].get<std::string>();
        for (const auto& [column, given] : {std::pair{"username", c.username}, std::pair{"first_name", c.first_name},
                                            std::pair{"last_name", c.last_name}}) {
            // Comparing hex shows the stored bytes themselves, so a normalised or shortened value
            // cannot pass for the one given.
            EXPECT_EQ(lower(this->engine.query("SELECT " + TypeParam::hex(column) + " FROM users WHERE id = " + id)),
                      hex_text(given))
                << column;
        }
    }

    // Every spelling of a name signs in to the one account, which keeps the spelling it was made with.
    for (const std::string& spelling : {"MAYA13"s, "mAyA13"s}) {
        const auto login = post(*client, "/accounts/login", {{"username", spelling}, {"password", "password1"}});
        ASSERT_TRUE(login);
        ASSERT_EQ(login->status, 200) << spelling;
        EXPECT_EQ(body_json(client->Get("/accounts/fetch", bearer(server.access_token(login->body))))["username"],
                  "maya13");
    }
    const auto nfd = post(*client, "/accounts/login", {{"username", "e\u0301MILE"}, {"password", "password1"}});
    ASSERT_TRUE(nfd);
    EXPECT_EQ(nfd->status, 200);

    // The reviewer's name was never taken, so the operator can still make the reviewer.
    server_options options;
    options.data_dir = this->engine.dir.path();
    options.database = this->engine.database();
    options.cost = {.log_n = 10, .r = 8, .p = 1};
    auto admin = server::create(std::move(options));
    ASSERT_TRUE(admin) << admin.error();
    // Succeeds only if none of the 403 rows above left an account behind, and shows that the
    // reservation binds registration but not this call.
    EXPECT_TRUE((*admin)->add_reviewer("tamsel", "review password"));
    EXPECT_EQ((*admin)->add_reviewer("Tamsel", "review password").error(), "The user name Tamsel is already taken");
    // tamsel2 is a free name, so the five-character password is the only ground for refusal.
    EXPECT_EQ((*admin)->add_reviewer("tamsel2", "short").error(), "The password must have at least 8 characters");
}

TYPED_TEST(NamesOnEngine, NoSpellingOfANameEscapesItsLoginAllowanceOrReachesItsAccount) {
    running_server server(this->engine.dir.path(), 7, [this](server_options& options) {
        options.database = this->engine.database();
        options.logins = {.per_user = 3, .per_address = 0, .window_seconds = 300, .delay = {}};
    });
    auto client = server.client();
    ASSERT_EQ(post(*client, "/accounts/register",
                   {{"first_name", "A"}, {"last_name", "L"}, {"username", "alice"}, {"password", "alice password"}})
                  ->status,
              201);
    // Gives 0 when no answer came, which matches no expected status, so the expectation fails
    // instead of an empty result being dereferenced.
    const auto login = [&](const std::string& name, const std::string& password) {
        const auto answer = post(*client, "/accounts/login", {{"username", name}, {"password", password}});
        return answer ? answer->status : 0;
    };
    // A name with a NUL byte is no account's name, even with the right password.
    for (const auto& name : {"alice\0zz"s, "alice\0"s, "\0alice"s}) {
        EXPECT_EQ(login(name, "alice password"), 401) << ::testing::PrintToString(name);
    }
    // Twelve guesses are far more than the allowance of 3. If names were cut at the NUL, they
    // would all count against alice, and 429 would appear here instead of 401.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(login("alice\0"s + std::to_string(i), "guess"), 401);
    // Spellings of the name share its allowance.
    EXPECT_EQ(login("ALICE", "guess 1"), 401);
    EXPECT_EQ(login("Alice", "guess 2"), 401);
    EXPECT_EQ(login("alice", "guess 3"), 401);
    // The three guesses above, each in another spelling, have used up the allowance of 3, so the
    // fourth is refused whatever its password.
    EXPECT_EQ(login("aLiCe", "guess 4"), 429);
    EXPECT_EQ(login("alice", "alice password"), 429);
    // Exactly one window: an attempt started at t has left it at t + 300, because the PostgreSQL
    // book deletes rows with started_at <= now - window_seconds.
    server.advance_clock(300);
    EXPECT_EQ(login("ALICE", "alice password"), 200);
}

TYPED_TEST(NamesOnEngine, AccountsWhoseNamesClashedBeforeTheRuleKeepSigningIn) {
    const password_cost cost{.log_n = 10, .r = 8, .p = 1};
    {
        // A database as an older server left it: two accounts whose names differ only in case, made without keys.
        running_server first(this->engine.dir.path(), 7, this->engine.database());
    }
    (void)this->engine.query("UPDATE users SET username_key = NULL");
    // The order of insertion matters: Maya13 gets the lower id. The PostgreSQL store hands out
    // missing keys by ascending id and skips a key already taken, so Maya13 gets the shared key
    // and maya13 stays without one.
    for (const auto& [name, first] : {std::pair{"Maya13", "Older"}, std::pair{"maya13", "Newer"}}) {
        (void)this->engine.query("INSERT INTO users (username, first_name, last_name, password_hash) VALUES ('" +
                                 std::string(name) + "', '" + first + "', 'L', '" +
                                 *hash_password(std::string("password-") + first, cost) + "')");
    }
    running_server server(this->engine.dir.path(), 7, this->engine.database());
    auto client = server.client();
    // Returns the account's first name, or the status as text when login fails, so one comparison
    // tells both whether the login worked and whose account it reached.
    const auto first_name_of = [&](const std::string& name, const std::string& password) -> std::string {
        const auto login = post(*client, "/accounts/login", {{"username", name}, {"password", password}});
        if (!login || login->status != 200) return login ? std::to_string(login->status) : "no answer";
        return body_json(client->Get("/accounts/fetch", bearer(server.access_token(login->body))))["first_name"];
    };
    // Each exact name is its own account; another spelling is the older account's.
    EXPECT_EQ(first_name_of("Maya13", "password-Older"), "Older");
    // The shared key belongs to the older account, so this login works only because an exact user
    // name is preferred to a key match.
    EXPECT_EQ(first_name_of("maya13", "password-Newer"), "Newer");
    EXPECT_EQ(first_name_of("MAYA13", "password-Older"), "Older");
    // No account has this exact spelling, so the key leads to the older account, where the newer
    // one's password is wrong.
    EXPECT_EQ(first_name_of("MAYA13", "password-Newer"), "401");
    // No third spelling can be registered.
    EXPECT_EQ(post(*client, "/accounts/register",
                   {{"first_name", "T"}, {"last_name", "L"}, {"username", "mAYA13"}, {"password", "password1"}})
                  ->status,
              409);
}

}  // namespace
}  // namespace quorvix::server

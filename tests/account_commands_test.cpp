// The five account commands as the page reaches them: a JSON message through the dispatcher built from the real
// command table, requests to a fake knowledge-tracing service, and the token files checked on disk.

#include "support/certificates.hpp"
#include "support/clock.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

namespace quorvix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace test::matchers;
using test::reply;
using test::seconds_from_now;

// Gives each test its own fake service, an empty temporary directory and a caller for the
// commands. Declaration order matters: the service is built from the certificates, m_dir from
// m_root, and the caller from the service's address and the certificate file. Destruction runs the
// other way, so the caller goes before the service it talks to.
class AccountCommands : public ::testing::Test {
  protected:
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    test::temp_dir m_root;
    // Only the path is set here. The directory does not exist until `store`, a test or a command
    // creates it, which the sign-up test relies on.
    fs::path m_dir = m_root.path() / "share" / "com.Quorvix.app";
    // Both endpoints are the same fake service, so one request list shows everything that was
    // sent.
    test::command_caller m_commands{services::endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file}};

    bridge::reply call(const std::string& name, json args) { return m_commands.call(name, std::move(args)); }

    [[nodiscard]] json dir_args() const { return json{{"app_data_dir", m_dir.string()}}; }

    // Sets up a successful token exchange that hands out `jwt`. Tests that expect no exchange
    // leave this out and count the requests.
    void answer_exchange_with(const std::string& jwt) {
        m_service.on("POST", "/accounts/validate",
                     reply{.body = json{{"jwt_token", jwt}, {"user_id", "u-1"}, {"valid", true}}.dump()});
    }

    void store(const char* name, const std::string& bytes) {
        fs::create_directories(m_dir);
        test::write_file(m_dir / name, bytes);
    }

    // Starts `command`, holds its token exchange until a sign-out has finished, then lets the exchange answer; the
    // command's reply.
    bridge::reply finish_after_sign_out(const std::string& command) {
        // Shared between this function and the canned reply, so the gate can be opened here while
        // the service is holding the reply on it.
        auto release = std::make_shared<test::gate>();
        m_service.on("POST", "/accounts/validate",
                     reply{.body = R"({"jwt_token":"late.jwt.token","user_id":"u","valid":true})", .hold = release});
        auto pending = m_commands.start(command, dir_args());
        // Sign-out must not start before the exchange request has arrived. Otherwise it could
        // delete the refresh token first, and the command would find itself signed out without an
        // exchange ever being under way.
        EXPECT_TRUE(m_service.wait_for_requests(1));
        auto signed_out = call("handle_sign_out", dir_args());
        // The gate has to open before pending.get(), which would otherwise wait for an exchange
        // that is still being held.
        release->open();
        EXPECT_THAT(signed_out, HasValue());
        return pending.get();
    }

    [[nodiscard]] std::string file(const char* name) const { return test::read_file(m_dir / name); }
    [[nodiscard]] bool has(const char* name) const { return fs::exists(m_dir / name); }
    [[nodiscard]] unsigned mode_of(const char* name) const {
        struct stat st{};
        EXPECT_EQ(::stat((m_dir / name).c_str(), &st), 0);
        // The mask drops the file type and keeps the permission and special bits: a regular file
        // with mode 0100600 gives 0600. If stat fails, the zeroed struct makes the result 0.
        return st.st_mode & 07777;
    }
};

TEST_F(AccountCommands, SigninWritesBothTokensExactlyAndOwnerOnly) {
    // The token holds a two-byte UTF-8 character, a space and a final newline, so any trimming or
    // re-encoding on the way to disk or to the exchange would show.
    m_service.on("POST", "/accounts/login", reply{.body = "refresh-\xC3\xA9 token\n", .content_type = "text/plain"});
    const std::string jwt = test::make_jwt(seconds_from_now(3600));
    answer_exchange_with(jwt);

    auto r = call("signin", json{{"app_data_dir", m_dir.string()}, {"username", "ada"}, {"password", "pw"}});

    ASSERT_THAT(r, HasValue());
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(file("refresh.txt"), "refresh-\xC3\xA9 token\n");
    EXPECT_EQ(file("jwt.txt"), jwt);
    EXPECT_EQ(mode_of("refresh.txt"), 0600u);
    EXPECT_EQ(mode_of("jwt.txt"), 0600u);
    auto exchanges = m_service.requests_to("POST", "/accounts/validate");
    ASSERT_EQ(exchanges.size(), 1u);
    // The exchange must carry the refresh token exactly as the login returned it, newline
    // included.
    EXPECT_EQ(json::parse(exchanges[0].body), (json{{"token", "refresh-\xC3\xA9 token\n"}}));
}

TEST_F(AccountCommands, SigninThatFailsLeavesThePreviousSignInInPlace) {
    // The files are stored once, ahead of the loop, so every case also has to find them untouched
    // by the cases before it.
    store("refresh.txt", "old refresh");
    store("jwt.txt", "old jwt");
    struct failure_case {
        const char* name;
        reply login;
        reply exchange;
        std::string error_prefix;
    };
    // The cases fail at different points: no answer to the login, refusals with a plain-text body,
    // and an exchange that answers properly but reports the token as not valid. In the first, the
    // exchange reply is just a filler.
    const failure_case cases[] = {
        {"service unreachable", reply{.end = test::ending::no_answer}, reply{}, "Post error: Failed to signin: "},
        {"login refused", reply{.status = 401, .body = "Bad credentials", .content_type = "text/plain"},
         reply{.status = 401, .body = "Invalid token", .content_type = "text/plain"},
         "Parse error: Failed to parse response: "},
        {"exchange says invalid", reply{.body = "r", .content_type = "text/plain"},
         reply{.body = R"({"jwt_token":"a.b.c","user_id":"u","valid":false})"},
         "Post error: Failed to request a JWT Token: the service reported the token as invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.on("POST", "/accounts/login", c.login);
        m_service.on("POST", "/accounts/validate", c.exchange);

        auto r = call("signin", json{{"app_data_dir", m_dir.string()}, {"username", "u"}, {"password", "p"}});

        ASSERT_THAT(r, ErrorStartsWith(c.error_prefix));
        EXPECT_EQ(file("refresh.txt"), "old refresh");
        EXPECT_EQ(file("jwt.txt"), "old jwt");
    }
}

TEST_F(AccountCommands, SigninThatCannotStoreTheRefreshTokenNamesThatStepAndWritesNoAccessToken) {
    // Puts a directory with something in it where the token file belongs. It can neither be opened
    // for writing as a file nor be replaced by renaming a file onto it, so storing fails whatever
    // user runs the test.
    fs::create_directories(m_dir / "refresh.txt" / "blocker");
    m_service.on("POST", "/accounts/login", reply{.body = "r", .content_type = "text/plain"});
    answer_exchange_with("a.b.c");

    auto r = call("signin", json{{"app_data_dir", m_dir.string()}, {"username", "u"}, {"password", "p"}});

    ASSERT_THAT(r, ErrorStartsWith("File error: Failed to create file for refresh token: "));
    // Both service calls are set up to succeed, so an access token was available; it must not be
    // left on disk without its refresh token.
    EXPECT_FALSE(has("jwt.txt"));
}

TEST_F(AccountCommands, SigninThatCannotPlaceTheAccessTokenKeepsThePreviousFilesExactly) {
    m_service.on("POST", "/accounts/login", reply{.body = "new refresh", .content_type = "text/plain"});
    answer_exchange_with("new.jwt.token");
    // Runs once with an earlier refresh token and once without, since undoing the attempt means
    // something different in each: the old bytes must be there again, or no file at all.
    for (bool signed_in_before : {true, false}) {
        SCOPED_TRACE(signed_in_before ? "signed in before" : "signed out before");
        // Clears what the previous round left, so that the second round really starts signed out.
        fs::remove_all(m_dir);
        if (signed_in_before) store("refresh.txt", "old refresh \xC3\xA9\n");
        // Something that cannot be replaced stands where the access token goes.
        fs::create_directories(m_dir / "jwt.txt" / "blocker");

        auto r = call("signin", json{{"app_data_dir", m_dir.string()}, {"username", "u"}, {"password", "p"}});

        ASSERT_THAT(r, HasError());
        // The exact text shows that the refusal came from placing the access token, the second of
        // the two files, and not from the refresh token.
        EXPECT_EQ(r.error(), "File error: Failed to create file for jwt token: Is a directory");
        if (signed_in_before) {
            EXPECT_EQ(file("refresh.txt"), "old refresh \xC3\xA9\n");
        } else {
            EXPECT_FALSE(has("refresh.txt"));
        }
        // Nothing of the attempt is left behind.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted before comparing.
        // jwt.txt is in both lists because the blocking directory carries that name; a leftover
        // temporary file would show up as an extra entry.
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            signed_in_before ? std::vector<std::string>{"jwt.txt", "refresh.txt"} : std::vector<std::string>{"jwt.txt"};
        EXPECT_EQ(names, expected);
    }
}

TEST_F(AccountCommands, SignUpAnswersNullOn201AndWritesNothing) {
    // The body is empty, so success has to be judged by the status and not by parsing an answer.
    m_service.on("POST", "/accounts/register", reply{.status = 201, .body = "", .content_type = ""});

    auto r = call("handle_sign_up", json{{"first_name", "Ada"},
                                         {"last_name", "Lovelace"},
                                         {"username", "ada"},
                                         {"password", "pw"},
                                         {"app_data_dir", m_dir.string()}});

    ASSERT_THAT(r, HasValue());
    EXPECT_EQ(*r, nullptr);
    // The call passes app_data_dir, yet creating an account is not signing in: not even the
    // directory may appear.
    EXPECT_FALSE(fs::exists(m_dir));
    ASSERT_EQ(m_service.requests_to("POST", "/accounts/register").size(), 1u);
}

TEST_F(AccountCommands, SignUpRefusedReportsTheStatus) {
    m_service.on("POST", "/accounts/register", reply{.status = 409, .body = R"({"error":"taken"})"});

    // app_data_dir is left out here and the call still reaches the service, so sign-up does not
    // require it.
    auto r =
        call("handle_sign_up", json{{"first_name", "A"}, {"last_name", "B"}, {"username", "c"}, {"password", "d"}});

    ASSERT_THAT(r, HasError());
    // The message carries the status and its reason phrase; the service's own "taken" is not
    // passed on.
    EXPECT_EQ(r.error(), "Post error: Failed to create account error code: 409 Conflict");
}

TEST_F(AccountCommands, SignOutDeletesWhateverTokenFilesExist) {
    struct files_case {
        const char* name;
        bool refresh;
        bool jwt;
    };
    // Covers all four combinations of the two files. A file that is already gone is no error, so
    // signing out twice succeeds.
    const files_case cases[] = {
        {"both", true, true}, {"jwt only", false, true}, {"refresh only", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refresh) store("refresh.txt", "r");
        if (c.jwt) store("jwt.txt", "j");

        auto r = call("handle_sign_out", dir_args());

        ASSERT_THAT(r, HasValue());
        EXPECT_EQ(*r, nullptr);
        EXPECT_FALSE(has("refresh.txt"));
        EXPECT_FALSE(has("jwt.txt"));
    }
    // Checked after all four rounds: signing out is purely local and sends nothing to the service.
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(AccountCommands, SignOutReportsAFileItCannotDeleteAndStillDeletesTheOther) {
    // The non-empty directory cannot be deleted as a file, which makes the refresh token the one
    // that fails.
    fs::create_directories(m_dir / "refresh.txt" / "blocker");
    store("jwt.txt", "j");

    auto r = call("handle_sign_out", dir_args());

    ASSERT_THAT(r, HasError());
    // The expected text is taken from the system's own message for EISDIR, so the reply is that
    // message alone, with no prefix naming the step.
    EXPECT_EQ(r.error(), std::generic_category().message(EISDIR));
    // A failure on one file must not stop the other from going, or an access token would survive
    // the sign-out.
    EXPECT_FALSE(has("jwt.txt"));
}

TEST_F(AccountCommands, StatusCheckWithoutRefreshTokenIsFalseAndSendsNothing) {
    auto r = call("check_sign_in_status", dir_args());

    ASSERT_THAT(r, HasValue());
    // Being signed out is an ordinary answer, so the reply is the JSON value false and not an
    // error.
    EXPECT_EQ(*r, false);
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(AccountCommands, StatusCheckExchangesAndRewritesTheAccessToken) {
    store("refresh.txt", "r ");
    // This access token is good for another hour. That it is replaced all the same shows that the
    // status check asks the service and does not settle for the stored expiry.
    store("jwt.txt", test::make_jwt(seconds_from_now(3600)));
    const std::string fresh = test::make_jwt(seconds_from_now(7200));
    answer_exchange_with(fresh);

    auto r = call("check_sign_in_status", dir_args());

    ASSERT_THAT(r, HasValue());
    EXPECT_EQ(*r, true);
    EXPECT_EQ(file("jwt.txt"), fresh);
    EXPECT_EQ(mode_of("jwt.txt"), 0600u);
    auto exchanges = m_service.requests_to("POST", "/accounts/validate");
    ASSERT_EQ(exchanges.size(), 1u);
    // The trailing space of the stored refresh token has to reach the service, so the file is not
    // trimmed when it is read.
    EXPECT_EQ(exchanges[0].body, R"({"token":"r "})");
}

TEST_F(AccountCommands, StatusCheckIsFalseWhenTheServiceRefusesTheTokenAndKeepsTheFiles) {
    // A refusal may come as a 401 with plain text, as a 401 with JSON, or as a well-formed answer
    // with `valid` set to false. All three mean "not signed in" to the caller.
    const reply failures[] = {
        reply{.status = 401, .body = "expired", .content_type = "text/plain"},
        reply{.status = 401, .body = R"({"detail":"invalid token"})"},
        reply{.body = R"({"jwt_token":"a.b.c","user_id":"u","valid":false})"},
    };
    store("refresh.txt", "r");
    store("jwt.txt", "old");
    for (const auto& failure : failures) {
        m_service.on("POST", "/accounts/validate", failure);

        auto r = call("check_sign_in_status", dir_args());

        ASSERT_THAT(r, HasValue());
        EXPECT_EQ(*r, false);
        // A refused check does not sign the user out: both files stay as they were, and removing
        // them is left to sign-out.
        EXPECT_EQ(file("refresh.txt"), "r");
        EXPECT_EQ(file("jwt.txt"), "old");
    }
}

// A saved sign-in that cannot be checked is not the same as none: a page that asks (the interface does) learns why,
// and says the service cannot be reached. A caller that does not ask gets false, as always.
TEST_F(AccountCommands, StatusCheckReportsAnUnreachableServiceWhenAskedAndKeepsTheFiles) {
    const struct {
        const char* name;
        reply answer;
        const char* error;
    } cases[] = {
        {"no answer", reply{.end = test::ending::no_answer}, "Post error: Failed to request a JWT Token: "},
        {"a balancer without a server",
         reply{.status = 502, .body = "<html>Bad Gateway</html>", .content_type = "text/html"},
         "Parse error: Failed to parse response: "},
        {"a service that cannot serve now", reply{.status = 503, .body = R"({"detail":"storage unavailable"})"},
         "Parse error: Failed to parse response: "},
    };
    store("refresh.txt", "r");
    store("jwt.txt", "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.on("POST", "/accounts/validate", c.answer);
        // Both calls below meet the same canned answer and differ only in this argument, so it
        // alone turns the false into an error.
        auto asking = dir_args();
        asking["report_unreachable"] = true;

        EXPECT_THAT(call("check_sign_in_status", asking), ErrorStartsWith(c.error));
        auto plain = call("check_sign_in_status", dir_args());
        ASSERT_THAT(plain, HasValue());
        EXPECT_EQ(*plain, false);
        EXPECT_EQ(file("refresh.txt"), "r");
        EXPECT_EQ(file("jwt.txt"), "old");
    }
}

TEST_F(AccountCommands, StatusCheckFailsWhenTheAccessTokenCannotBeSaved) {
    store("refresh.txt", "r");
    // The exchange succeeds and the new token has nowhere to go. Unlike trouble with the service,
    // this is an error even though report_unreachable is not set.
    fs::create_directories(m_dir / "jwt.txt" / "blocker");
    answer_exchange_with("a.b.c");

    auto r = call("check_sign_in_status", dir_args());

    ASSERT_THAT(r, ErrorStartsWith("File error: Failed to create file for jwt token: "));
}

TEST_F(AccountCommands, AccountDetailsWithAValidTokenMakesOneRequest) {
    // With an hour left the stored token is used as it is. No exchange reply is set up, and the
    // request count below confirms that none was asked for.
    const std::string jwt = test::make_jwt(seconds_from_now(3600));
    store("refresh.txt", "r");
    store("jwt.txt", jwt);
    m_service.on("GET", "/accounts/fetch",
                 reply{.body = R"({"username":"ada","first_name":"Ada","last_name":"Lovelace","id":4})"});

    auto r = call("get_account_details", dir_args());

    ASSERT_THAT(r, HasValue());
    // Comparing the dumped text fixes the member order as well: the service sent `username` first
    // and an extra `id`, and the page gets three members in the command's own order.
    EXPECT_EQ(r->dump(), R"({"first_name":"Ada","last_name":"Lovelace","username":"ada"})");
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/accounts/fetch");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + jwt);
}

TEST_F(AccountCommands, AccountDetailsWithAStaleTokenExchangesFirst) {
    const std::string fresh = test::make_jwt(seconds_from_now(3600));
    store("refresh.txt", "r");
    // Expired one second ago, which is enough to make the command fetch a new token before asking
    // for the account.
    store("jwt.txt", test::make_jwt(seconds_from_now(-1)));
    answer_exchange_with(fresh);
    m_service.on("GET", "/accounts/fetch", reply{.body = R"({"first_name":"A","last_name":"B","username":"c"})"});

    auto r = call("get_account_details", dir_args());

    ASSERT_THAT(r, HasValue());
    EXPECT_EQ(file("jwt.txt"), fresh);
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/accounts/validate");
    // The second request must carry the token just received. Sending the stale one would fail here
    // even though the file on disk had been renewed.
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + fresh);
}

TEST_F(AccountCommands, AccountDetailsErrorsPassThrough) {
    auto signed_out = call("get_account_details", dir_args());
    ASSERT_THAT(signed_out, HasError());
    // With neither token file present, the caller sees the system's plain "no such file" message.
    EXPECT_EQ(signed_out.error(), std::generic_category().message(ENOENT));

    // Only the access token is stored. While it is valid the refresh token is not needed, so the
    // command gets as far as the service, whose plain-text refusal then comes back as a parse
    // error.
    store("jwt.txt", test::make_jwt(seconds_from_now(3600)));
    m_service.on("GET", "/accounts/fetch", reply{.status = 401, .body = "token expired", .content_type = "text/plain"});
    auto rejected = call("get_account_details", dir_args());
    ASSERT_THAT(rejected, ErrorStartsWith("Parse error: Failed to parse response: "));
}

TEST_F(AccountCommands, MissingArgumentIsRejectedBeforeAnyWork) {
    auto r = call("signin", json{{"app_data_dir", m_dir.string()}, {"username", "u"}});

    ASSERT_THAT(r, HasError());
    EXPECT_EQ(r.error(), "invalid args `password` for command `signin`: command signin missing required key password");
    // The arguments are checked before the command runs, so a call without a password sends no
    // login.
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(AccountCommands, ExchangeThatEndsAfterSignOutLeavesNoAccessToken) {
    // No access token is stored to begin with, so a jwt.txt found at the end could only have come
    // from the late exchange.
    store("refresh.txt", "r");

    auto checked = finish_after_sign_out("check_sign_in_status");

    // The exchange itself succeeded, but the sign-out that finished meanwhile wins: the answer is
    // false and the new token is dropped.
    EXPECT_THAT(checked, HasValue(false));
    EXPECT_FALSE(has("jwt.txt"));
    EXPECT_FALSE(has("refresh.txt"));
}

TEST_F(AccountCommands, TokenFetchThatEndsAfterSignOutFailsAndLeavesNoAccessToken) {
    store("refresh.txt", "r");
    // The expired token forces an exchange, which is the request that finish_after_sign_out holds
    // back.
    store("jwt.txt", test::make_jwt(seconds_from_now(-1)));

    auto fetched = finish_after_sign_out("get_account_details");

    // The error is the same as for a user who was signed out from the start, and the account
    // request is not sent even though a usable token had just arrived.
    EXPECT_THAT(fetched, HasError(std::generic_category().message(ENOENT)));
    EXPECT_FALSE(has("jwt.txt"));
    EXPECT_TRUE(m_service.requests_to("GET", "/accounts/fetch").empty());
}

}  // namespace
}  // namespace quorvix

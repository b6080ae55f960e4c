/*
 * Runs the account operations against a local fake service over TLS and checks both sides of each
 * exchange: the value or error text the caller gets, and the path, body and headers the service
 * recorded. Most tests register an answer, make one call and then look at both. The failure cases
 * tell apart requests that never arrive, answers that break off and answers that decode badly,
 * because each has its own prefix.
 */
#include "services/account.hpp"

#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvix::services {
namespace {

using namespace test::matchers;

using json = nlohmann::json;
using test::reply;

// The member order matters: the service is built from the certificates, and the endpoints from
// both, so each must be declared after what it uses. Both service addresses in the endpoints point
// at the same fake service.
class AccountService : public ::testing::Test {
  protected:
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    endpoints m_endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file};

    [[nodiscard]] endpoints unreachable() const {
        test::certificates other;
        // Same address, but the certificate is not trusted: the request cannot be sent.
        return endpoints{m_service.base_url(), m_service.base_url(), other.ca_file};
    }
};

// The answer is a refusal with a leading space and a trailing newline, and it must come back byte
// for byte as the token. The spaces around the user name and the quote in the password show that
// input is neither trimmed nor damaged by JSON escaping.
TEST_F(AccountService, LoginTakesTheWholeBodyTextWhateverTheStatus) {
    m_service.on("POST", "/accounts/login",
                 reply{.status = 401, .body = " Invalid credentials\n", .content_type = "text/plain"});

    auto token = get_refresh_token(m_endpoints, " ada ", "p\"w");

    ASSERT_THAT(token, HasValue());
    EXPECT_EQ(*token, " Invalid credentials\n");
    auto seen = m_service.requests_to("POST", "/accounts/login");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0].body), (json{{"username", " ada "}, {"password", "p\"w"}}));
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(AccountService, RequestsThatCannotBeSentAreReportedWithTheirOwnPrefix) {
    // All four operations run against the same untrusted certificate, so the texts differ only by
    // operation. The empty request list at the end confirms that nothing reached the service.
    auto ep = unreachable();
    auto login = get_refresh_token(ep, "u", "p");
    auto exchange = get_jwt_token(ep, "r");
    auto registration = sign_up(ep, "a", "b", "c", "d");
    auto info = get_account_info(ep, "t");

    ASSERT_THAT(login, ErrorStartsWith("Post error: Failed to signin: "));
    ASSERT_THAT(exchange, ErrorStartsWith("Post error: Failed to request a JWT Token: "));
    ASSERT_THAT(registration, ErrorStartsWith("Post error: Failed to send new account request: "));
    ASSERT_THAT(info, ErrorStartsWith("Post error: Failed to recieve account information: "));
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(AccountService, ExchangeSendsTheRefreshTokenAsStored) {
    m_service.on("POST", "/accounts/validate", reply{.body = R"({"jwt_token":"a.b.c","user_id":"u1","valid":true})"});

    // The space and newline belong to the stored token and must be sent as they are; trimming them
    // would change the credential.
    auto token = get_jwt_token(m_endpoints, " refresh\n");

    ASSERT_THAT(token, HasValue());
    EXPECT_EQ(*token, "a.b.c");
    auto seen = m_service.requests_to("POST", "/accounts/validate");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0].body), (json{{"token", " refresh\n"}}));
}

TEST_F(AccountService, ExchangeAnswersAreReadStrictly) {
    struct exchange_case {
        const char* name;
        int status;
        std::string body;
        std::string expected;  // the token, or the start of the error text
        bool succeeds;
    };
    // Two rows succeed: unknown members are ignored, and a 500 does not matter when the body is a
    // proper answer. The others show that nothing is converted or guessed: a number is no user_id,
    // "true" is no boolean, a repeated member is refused instead of one of the two winning, and
    // text after the object spoils the whole answer.
    const exchange_case cases[] = {
        {"extra members", 200, R"({"jwt_token":"t1","user_id":"u","valid":true,"role":"student"})", "t1", true},
        {"status not examined", 500, R"({"jwt_token":"t2","user_id":"u","valid":true})", "t2", true},
        {"valid false", 200, R"({"jwt_token":"t3","user_id":"u","valid":false})",
         "Post error: Failed to request a JWT Token: the service reported the token as invalid", false},
        {"user_id a number", 200, R"({"jwt_token":"t","user_id":7,"valid":true})",
         "Parse error: Failed to parse response: ", false},
        {"valid a string", 200, R"({"jwt_token":"t","user_id":"u","valid":"true"})",
         "Parse error: Failed to parse response: ", false},
        {"jwt_token missing", 200, R"({"user_id":"u","valid":true})", "Parse error: Failed to parse response: ", false},
        {"jwt_token null", 200, R"({"jwt_token":null,"user_id":"u","valid":true})",
         "Parse error: Failed to parse response: ", false},
        {"member twice", 200, R"({"jwt_token":"a","jwt_token":"b","user_id":"u","valid":true})",
         "Parse error: Failed to parse response: ", false},
        {"error page", 401, "<html>Unauthorized</html>", "Parse error: Failed to parse response: ", false},
        {"empty body", 200, "", "Parse error: Failed to parse response: ", false},
        {"trailing text", 200, R"({"jwt_token":"t","user_id":"u","valid":true} x)",
         "Parse error: Failed to parse response: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round replaces the answer for the same route, so the rows do not affect one
        // another.
        m_service.on("POST", "/accounts/validate", reply{.status = c.status, .body = c.body});

        auto token = get_jwt_token(m_endpoints, "r");

        // Stops at a mismatch before the token or the error is read, and prints whichever of the
        // two is present.
        ASSERT_EQ(token.has_value(), c.succeeds) << (token ? *token : token.error().text());
        if (c.succeeds) {
            EXPECT_EQ(*token, c.expected);
        } else {
            EXPECT_THAT(token, ErrorStartsWith(c.expected));
        }
    }
}

TEST_F(AccountService, ExchangeBodyThatBreaksOffIsAParseFailure) {
    m_service.on("POST", "/accounts/validate",
                 reply{.body = R"({"jwt_token":"t","user_id":"u","valid":true})", .end = test::ending::mid_body});

    auto token = get_jwt_token(m_endpoints, "r");

    ASSERT_THAT(token, ErrorStartsWith("Parse error: Failed to parse response: "));
}

TEST_F(AccountService, RegistrationSucceedsOnlyOn201) {
    // An empty body without a content type is enough, since registration looks at nothing but the
    // status.
    m_service.on("POST", "/accounts/register", reply{.status = 201, .body = "", .content_type = ""});
    auto created = sign_up(m_endpoints, "Ada", "Lovelace", "ada", "pw");
    ASSERT_THAT(created, HasValue());
    auto seen = m_service.requests_to("POST", "/accounts/register");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0].body),
              (json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "pw"}}));

    // Even 200 is a refusal. 599 has no standard reason phrase, so its text shows the placeholder
    // used for unknown codes.
    for (auto [status, text] :
         {std::pair{200, "200 OK"}, std::pair{409, "409 Conflict"}, std::pair{599, "599 <unknown status code>"}}) {
        m_service.on("POST", "/accounts/register", reply{.status = status, .body = "{}"});
        auto refused = sign_up(m_endpoints, "Ada", "Lovelace", "ada", "pw");
        ASSERT_THAT(refused, HasError());
        EXPECT_EQ(refused.error().text(), std::string("Post error: Failed to create account error code: ") + text);
    }
}

TEST_F(AccountService, AccountFetchSendsTheBearerAndReadsInfo) {
    m_service.on("GET", "/accounts/fetch",
                 reply{.body = R"({"username":"ada","last_name":"Lovelace","first_name":"Ada","extra":1})"});

    auto info = get_account_info(m_endpoints, " a.b.c");

    ASSERT_THAT(info, HasValue());
    EXPECT_EQ(*info, (structs::Info{"Ada", "Lovelace", "ada"}));
    auto seen = m_service.requests_to("GET", "/accounts/fetch");
    ASSERT_EQ(seen.size(), 1u);
    // The two spaces are intended: one separates the scheme from the token, and the other is the
    // token's own leading space, which is kept.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer  a.b.c");
}

TEST_F(AccountService, AccountFetchWithoutUsernameIsAParseFailure) {
    m_service.on("GET", "/accounts/fetch", reply{.status = 200, .body = R"({"first_name":"Ada","last_name":"L"})"});

    auto info = get_account_info(m_endpoints, "t");

    ASSERT_THAT(info, HasError());
    // Checks the kind as well as the text, since callers can branch on it without reading the
    // message.
    EXPECT_EQ(info.error().kind, AccountError::Kind::Parse);
    EXPECT_THAT(info, ErrorStartsWith("Parse error: Failed to parse response: "));
}

TEST_F(AccountService, OnlyTheAccountFetchCarriesAnAuthorizationHeader) {
    // Every operation needs an answer that lets it succeed, so that all four requests are recorded
    // and can be compared.
    m_service.on("POST", "/accounts/login", reply{.body = "r", .content_type = "text/plain"});
    m_service.on("POST", "/accounts/validate", reply{.body = R"({"jwt_token":"t","user_id":"u","valid":true})"});
    m_service.on("POST", "/accounts/register", reply{.status = 201});
    m_service.on("GET", "/accounts/fetch", reply{.body = R"({"first_name":"A","last_name":"B","username":"c"})"});

    ASSERT_THAT(get_refresh_token(m_endpoints, "u", "p"), HasValue());
    ASSERT_THAT(get_jwt_token(m_endpoints, "r"), HasValue());
    ASSERT_THAT(sign_up(m_endpoints, "a", "b", "c", "d"), HasValue());
    ASSERT_THAT(get_account_info(m_endpoints, "t"), HasValue());

    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) {
        SCOPED_TRACE(r.target);
        // Comparing the two booleans checks both directions: the header must be present on the
        // account fetch and absent from the login, the exchange and the registration.
        EXPECT_EQ(r.header("Authorization").has_value(), r.path == "/accounts/fetch");
    }
}

}  // namespace
}  // namespace quorvix::services

/*
 * Pins down when a stored access token counts as expired and what fetch_jwt_token does about it.
 * The lifetime tests build tokens by hand and mostly judge them against a fixed clock reading, so
 * the boundary second and broken parts can be hit exactly. The fetch tests lay out token files in
 * a temporary directory, call a fake service, then compare the result, the exchanges made and the
 * files left behind.
 */
#include "auth/startup.hpp"

#include "base/encoding.hpp"
#include "support/certificates.hpp"
#include "support/clock.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvix::auth {
namespace {

namespace fs = std::filesystem;
using base::base64url_encode;
using namespace test::matchers;
using test::reply;
using test::seconds_from_now;

constexpr std::int64_t now = 1'700'000'000;

// The payload part goes in verbatim, so broken Base64 reaches the decoder instead of failing the
// three-part split. It must hold no dot for that.
std::string token_with_payload_part(const std::string& payload_part) {
    return base64url_encode(R"({"alg":"none"})") + "." + payload_part + ".sig";
}

// A part of 38 characters gains two '=' and becomes 40; one that already fits is unchanged.
std::string padded(std::string part) {
    while (part.size() % 4 != 0) part += '=';
    return part;
}

// Splices exp_text in as raw JSON, so a case can spell a fraction or an exponent; a string value
// has to bring its own quotes.
std::string exp_payload(const std::string& exp_text) {
    return base64url_encode(R"({"sub":"s","exp":)" + exp_text + "}");
}

TEST(TokenLifetime, ExpiryFollowsTheExpClaimToTheSecond) {
    struct lifetime_case {
        const char* name;
        std::string token;
        bool expired;
    };
    // The rule is exp <= now: 1700000000 is expired, 1700000001 is not. In the repeated-exp row
    // the first value, 1, is long past, so false can only come from the last one.
    const lifetime_case cases[] = {
        {"exp is now", test::make_jwt(now), true},
        {"exp one second ahead", test::make_jwt(now + 1), false},
        {"exp one second ago", test::make_jwt(now - 1), true},
        {"negative exp", test::make_jwt(-5), true},
        {"largest exp", token_with_payload_part(exp_payload("9223372036854775807")), false},
        {"surrounding spaces and newline", "  " + test::make_jwt(now + 60) + "\n", false},
        {"surrounding Unicode spaces", "\xC2\xA0" + test::make_jwt(now + 60) + "\xE3\x80\x80\t", false},
        {"padded payload", token_with_payload_part(padded(exp_payload(std::to_string(now + 60)))), false},
        {"repeated exp, last one counts",
         token_with_payload_part(base64url_encode(R"({"exp":1,"exp":)" + std::to_string(now + 60) + "}")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expired = is_token_expired_at(c.token, now);
        EXPECT_THAT(expired, HasValue(c.expired));
    }
}

TEST(TokenLifetime, TokensThatCannotBeExaminedFailWithTheirStep) {
    struct malformed_case {
        const char* name;
        std::string token;
        std::string error;  // exact, or the prefix when it ends in ": "
    };
    // Rows follow the stages of the check: split, Base64, UTF-8, JSON, then exp. "eyJle" leaves
    // one character after a group of four, and its six bits are too few for a byte. "e31" carries
    // 18 bits for two bytes, and the two spare bits are 01 where strict decoding wants zeros. 17e8
    // is a whole number but not written as an integer, and 9223372036854775808 is one past the
    // signed 64-bit maximum.
    const malformed_case cases[] = {
        {"empty", "", "Invalid JWT token format"},
        {"two parts", "a.b", "Invalid JWT token format"},
        {"four parts", "a.b.c.d", "Invalid JWT token format"},
        {"inner space kept", test::make_jwt(now + 60) + " .x", "Invalid JWT token format"},
        {"standard alphabet", token_with_payload_part("e+J9"), "Failed to decode token: "},
        {"remainder one", token_with_payload_part("eyJle"), "Failed to decode token: "},
        {"padding inside", token_with_payload_part("e3=0"), "Failed to decode token: "},
        {"too much padding", token_with_payload_part("e30=="), "Failed to decode token: "},
        {"unused bits set", token_with_payload_part("e31"), "Failed to decode token: "},
        {"not UTF-8", token_with_payload_part(base64url_encode("{\"exp\":\xFF}")), "Failed to parse token payload: "},
        {"not JSON", token_with_payload_part(base64url_encode("exp=5")), "Failed to parse JSON: "},
        {"no exp", token_with_payload_part(base64url_encode(R"({"sub":"s"})")), "No expiration field in token"},
        {"not an object", token_with_payload_part(base64url_encode("[1700000001]")), "No expiration field in token"},
        {"fraction", token_with_payload_part(exp_payload("1700000001.5")), "No expiration field in token"},
        {"exponent", token_with_payload_part(exp_payload("17e8")), "No expiration field in token"},
        {"string", token_with_payload_part(exp_payload("\"1700000001\"")), "No expiration field in token"},
        {"past 64 bits", token_with_payload_part(exp_payload("9223372036854775808")), "No expiration field in token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expired = is_token_expired_at(c.token, now);
        // Must stop here on a value, since calling error() on an expected that holds one is
        // undefined behaviour.
        ASSERT_THAT(expired, HasError());
        if (c.error.ends_with(": ")) {
            EXPECT_THAT(expired, ErrorStartsWith(c.error));
            // Some detail from the failing step must follow the prefix.
            EXPECT_GT(expired.error().size(), c.error.size());
        } else {
            EXPECT_EQ(expired.error(), c.error);
        }
    }
}

TEST(TokenLifetime, ReadsTheSystemClock) {
    // An hour's margin on each side absorbs the test's running time. An error compares unequal to
    // both true and false, so it fails either line.
    EXPECT_EQ(is_token_expired(test::make_jwt(seconds_from_now(3600))), false);
    EXPECT_EQ(is_token_expired(test::make_jwt(seconds_from_now(-3600))), true);
}

class FetchJwtToken : public ::testing::Test {
  protected:
    // Declaration order matters: the service is built from the certificates, and the endpoints
    // from both.
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    services::endpoints m_endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file};
};

TEST_F(FetchJwtToken, FileStatesDecideBetweenStoredTokenAndExchange) {
    const std::string fresh = test::make_jwt(seconds_from_now(7200));
    // The spaces and newline are ignored by the expiry check but must come back untouched in the
    // result.
    const std::string valid = " " + test::make_jwt(seconds_from_now(3600)) + "\n";
    const std::string expired = test::make_jwt(seconds_from_now(-10));
    const std::string missing_file = std::generic_category().message(ENOENT);
    m_service.on("POST", "/accounts/validate",
                 reply{.body = R"({"jwt_token":")" + fresh + R"(","user_id":"u","valid":true})"});

    struct state_case {
        const char* name;
        std::optional<std::string> refresh;
        std::optional<std::string> jwt;
        std::expected<std::string, std::string> result;
        std::size_t exchanges;
        std::optional<std::string> jwt_after;  // nullopt: no jwt.txt afterwards
    };
    // A token that cannot be examined, such as an empty one or one with a fractional exp, is
    // exchanged like an expired one. A jwt.txt that is not UTF-8 is a read error instead and fails
    // with no exchange, although a refresh token is there. Without refresh.txt a valid token still
    // works.
    const state_case cases[] = {
        {"neither file", std::nullopt, std::nullopt, std::unexpected(missing_file), 0, std::nullopt},
        {"refresh only", "r", std::nullopt, fresh, 1, fresh},
        {"both, valid, whitespace kept", "r", valid, valid, 0, valid},
        {"both, expired", "r", expired, fresh, 1, fresh},
        {"both, empty jwt", "r", "", fresh, 1, fresh},
        {"both, exp with fraction", "r",
         token_with_payload_part(exp_payload(std::to_string(seconds_from_now(3600)) + ".5")), fresh, 1, fresh},
        {"jwt only, valid", std::nullopt, valid, valid, 0, valid},
        {"jwt only, expired", std::nullopt, expired, std::unexpected(missing_file), 0, expired},
        {"jwt not UTF-8", "r", std::string("a.\xFF.c"), std::unexpected(std::generic_category().message(EILSEQ)), 0,
         std::string("a.\xFF.c")},
    };
    // The service's request log grows across rows, so each row counts only what it added: after
    // the second row the total is 1, and the third row's 1 - 1 gives its expected 0.
    std::size_t exchanges_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        if (c.refresh) test::write_file(dir.path() / "refresh.txt", *c.refresh);
        if (c.jwt) test::write_file(dir.path() / "jwt.txt", *c.jwt);

        auto token = fetch_jwt_token(m_endpoints, dir.str());

        EXPECT_EQ(token, c.result);
        auto exchanges = m_service.requests_to("POST", "/accounts/validate");
        EXPECT_EQ(exchanges.size() - exchanges_before, c.exchanges);
        // The last logged request belongs to this row only if the count grew; on an empty list
        // back() would be undefined.
        if (exchanges.size() > exchanges_before) {
            EXPECT_EQ(exchanges.back().body, R"({"token":"r"})");
        }
        exchanges_before = exchanges.size();
        EXPECT_EQ(fs::exists(dir.path() / "jwt.txt"), c.jwt_after.has_value());
        if (c.jwt_after) {
            EXPECT_EQ(test::read_file(dir.path() / "jwt.txt"), *c.jwt_after);
        }
    }
    // Compares the log of all routes with the exchange count, so a request to another path fails
    // the test.
    EXPECT_EQ(m_service.requests().size(), exchanges_before);
}

TEST_F(FetchJwtToken, FailedExchangeLeavesTheFilesAsTheyWere) {
    const std::string expired = test::make_jwt(seconds_from_now(-10));
    struct failure_case {
        const char* name;
        reply answer;
        std::string error_prefix;
    };
    // The first answer carries a token yet says valid is false, so that token must not be saved. A
    // 401 with a plain-text body surfaces as a parse error, not a Post error.
    const failure_case cases[] = {
        {"valid false", reply{.body = R"({"jwt_token":"x.y.z","user_id":"u","valid":false})"},
         "Post error: Failed to request a JWT Token: the service reported the token as invalid"},
        {"error page", reply{.status = 401, .body = "Unauthorized", .content_type = "text/plain"},
         "Parse error: Failed to parse response: "},
        {"no answer", reply{.end = test::ending::no_answer}, "Post error: Failed to request a JWT Token: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.path() / "refresh.txt", "r");
        test::write_file(dir.path() / "jwt.txt", expired);
        // Registers the same route again on each pass; the test relies on the newest answer being
        // served.
        m_service.on("POST", "/accounts/validate", c.answer);

        auto token = fetch_jwt_token(m_endpoints, dir.str());

        EXPECT_THAT(token, ErrorStartsWith(c.error_prefix));
        EXPECT_EQ(test::read_file(dir.path() / "jwt.txt"), expired);
        EXPECT_EQ(test::read_file(dir.path() / "refresh.txt"), "r");
    }
}

}  // namespace
}  // namespace quorvix::auth

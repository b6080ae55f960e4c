/*
 * Exercises the account, skill and question endpoints from the outside: each test starts a server
 * on its own temporary data directory and sends it requests through an HTTPS client. Most tests
 * register a user, trade the refresh token from login for a short-lived access token, and pass
 * that as a bearer header. Token expiry and history times follow a clock that the tests move with
 * advance_clock, so the order of clock steps and requests within a test matters. Tests with
 * default settings share a fixture; those needing special bounds or a restart build their server
 * themselves. Refusals are checked through one helper that fixes the shape of an error answer.
 */
#include "api/server.hpp"

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "test/test_support.hpp"

#include "base/encoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::bearer;
using testing::body_json;
using testing::running_server;
using testing::temp_dir;

// Every error answer except a failed login carries {"detail": "<text>"} as JSON.
::testing::AssertionResult is_json_error(const httplib::Result& result, int status) {
    // A result without a response must be caught first, because every later check dereferences it.
    if (!result) return ::testing::AssertionFailure() << "no response: " << httplib::to_string(result.error());
    if (result->status != status) {
        return ::testing::AssertionFailure() << "status " << result->status << " body " << result->body;
    }
    const auto body = body_json(result);
    // The order of these tests matters: indexing a const object by a missing member is undefined
    // in nlohmann::json, and get<std::string>() throws on a value that is not a string. Each
    // condition guards the one after it.
    if (!body.is_object() || !body.contains("detail") || !body["detail"].is_string() ||
        body["detail"].get<std::string>().empty()) {
        return ::testing::AssertionFailure() << "body is not a JSON error: " << result->body;
    }
    // The comparison is exact, so even "application/json; charset=utf-8" would fail.
    if (result->get_header_value("Content-Type") != "application/json") {
        return ::testing::AssertionFailure() << "content type " << result->get_header_value("Content-Type");
    }
    return ::testing::AssertionSuccess();
}

// GoogleTest builds a new fixture for each test, so accounts and clock changes never carry over
// from one test to the next. The member order is needed: the server takes the directory's path
// when it is constructed, and destruction in reverse ends the client first, then the server, then
// the directory.
class ServerTest : public ::testing::Test {
  protected:
    temp_dir m_dir;
    running_server m_server{m_dir.path()};
    std::unique_ptr<httplib::SSLClient> m_client = m_server.client();

    // The result may hold no response. Callers either check it, pass it to is_json_error, which
    // does so, or dereference it directly where a missing response would be a broken test anyway.
    httplib::Result post_json(const std::string& path, const json& body) {
        return m_client->Post(path.c_str(), body.dump(), "application/json");
    }
};

TEST_F(ServerTest, AccountFlowRegistersLogsInValidatesAndFetches) {
    const json account = {
        {"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "pw 1 of ada"}};
    auto registered = post_json("/accounts/register", account);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->status, 201);
    // Member order must not matter to the server.
    const json reordered = {
        {"password", "other password"}, {"username", "ada"}, {"last_name", "L"}, {"first_name", "A"}};
    // The name alone decides the conflict: password, first name and last name all differ from the
    // first registration, yet the answer is 409.
    EXPECT_TRUE(is_json_error(post_json("/accounts/register", reordered), 409));

    // A failed login answers in plain text, so is_json_error cannot be used here. A wrong password
    // and an unknown user name both give 401.
    auto wrong = post_json("/accounts/login", {{"username", "ada"}, {"password", "pw"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(wrong->get_header_value("Content-Type"), "text/plain");
    EXPECT_FALSE(wrong->body.empty());
    auto unknown = post_json("/accounts/login", {{"username", "nobody"}, {"password", "pw 1 of ada"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 401);

    auto login = post_json("/accounts/login", {{"username", "ada"}, {"password", "pw 1 of ada"}});
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200);
    const std::string refresh = login->body;
    // 32 random bytes are 256 bits; at 6 bits a character that is 42.67, hence 43 characters
    // without padding.
    EXPECT_TRUE(std::regex_match(refresh, std::regex("[A-Za-z0-9_-]{43}"))) << refresh;  // 256 bits, base64url

    auto validated = post_json("/accounts/validate", {{"token", refresh}});
    ASSERT_TRUE(validated);
    ASSERT_EQ(validated->status, 200);
    const auto exchange = body_json(validated);
    ASSERT_TRUE(exchange["jwt_token"].is_string());
    EXPECT_TRUE(exchange["user_id"].is_string());
    EXPECT_EQ(exchange["valid"], true);

    // The client reads "exp" from the payload: an integer 15 minutes ahead.
    const auto jwt = exchange["jwt_token"].get<std::string>();
    const auto first = jwt.find('.');
    // A JWT is header.payload.signature, so the payload lies between the first and the last dot.
    // In "aa.bbb.cc" the dots are at 2 and 6, which gives substr(3, 3), "bbb".
    const auto payload = base::base64url_decode(jwt.substr(first + 1, jwt.rfind('.') - first - 1));
    ASSERT_TRUE(payload);
    const auto claims = json::parse(*payload);
    ASSERT_TRUE(claims["exp"].is_number_integer());
    // 900 is the default access_token_lifetime, 15 * 60 seconds. The equality is exact because
    // this test never advances the clock.
    EXPECT_EQ(claims["exp"].get<std::int64_t>(), testing::k_start_time + 900);
    EXPECT_EQ(claims["sub"], exchange["user_id"]);

    auto fetched = m_client->Get("/accounts/fetch", bearer(jwt));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    // Comparing the whole object also fails on an extra member, so nothing beyond these three
    // fields may appear in the answer.
    EXPECT_EQ(body_json(fetched), (json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}}));

    // One character too many and one too few are both well-formed requests with an unknown token,
    // hence 401; a token member that is not a string gets 400 instead.
    EXPECT_TRUE(is_json_error(post_json("/accounts/validate", {{"token", refresh + "x"}}), 401));
    EXPECT_TRUE(is_json_error(post_json("/accounts/validate", {{"token", login->body.substr(1)}}), 401));
}

TEST_F(ServerTest, RegisterRejectsMissingOrNonStringMembersWith400) {
    const json complete = {{"first_name", "A"}, {"last_name", "B"}, {"username", "u"}, {"password", "password"}};
    std::vector<json> bodies;
    // Every body differs from a complete registration in one member, so a wrong status points at
    // that member. Each member gives one body without it and five with a wrong type: 4 * 6 = 24
    // bodies.
    for (const auto* member : {"first_name", "last_name", "username", "password"}) {
        json missing = complete;
        missing.erase(member);
        bodies.push_back(missing);
        for (const json& wrong : {json(1), json(nullptr), json(true), json::array({"u"}), json::object()}) {
            json mistyped = complete;
            mistyped[member] = wrong;
            bodies.push_back(mistyped);
        }
    }
    for (const auto& body : bodies) EXPECT_TRUE(is_json_error(post_json("/accounts/register", body), 400)) << body;

    // "[1,2]" and "\"text\"" are valid JSON but not objects; the others do not parse at all. Both
    // kinds must end in the same 400.
    for (const std::string raw : {"", "{", "[1,2]", "\"text\"", "{\"username\":\"u\",}", "nul"}) {
        EXPECT_TRUE(is_json_error(m_client->Post("/accounts/register", raw, "application/json"), 400)) << raw;
    }
    // One JSON value and nothing after it: a NUL byte does not end the text early.
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the string. As a plain literal "\0GARBAGE" would append
    // nothing, the body would be a valid registration, and it would take the user name that the
    // last check needs free.
    for (const auto& raw : {complete.dump() + "\0GARBAGE"s, complete.dump() + "\0"s, complete.dump() + " x"s}) {
        EXPECT_TRUE(is_json_error(m_client->Post("/accounts/register", raw, "application/json"), 400)) << raw;
    }
    // No user "u" exists at this point, so a body cut at the NUL would be read as a failed login
    // with 401 in plain text. The JSON 400 shows that the body is refused before the credentials
    // are looked at.
    EXPECT_TRUE(is_json_error(
        m_client->Post("/accounts/login", R"({"username":"u","password":"password"})"s + "\0x"s, "application/json"),
        400));
    // Nothing half-made: the user name is still free afterwards.
    EXPECT_EQ(post_json("/accounts/register", complete)->status, 201);
}

// One request and the status it must get. The path is written already percent-encoded and includes
// the query; an empty body is sent without a Content-Type.
struct bad_request {
    std::string method;
    std::string path;
    std::string body;
    int status;
};

// Records one correct answer, sends a table of faulty requests with a valid token, and then checks
// that the recorded progression has not moved.
TEST_F(ServerTest, BadInputGetsA4xxJsonErrorAndLeavesDataIntact) {
    // With a valid token each case fails for its own reason and not with 401.
    const auto token = m_server.access_token(m_server.register_and_login("carol"));
    ASSERT_EQ(
        m_client
            ->Patch("/students/skills/Fractions/performance", bearer(token), R"({"correct":true})", "application/json")
            ->status,
        200);

    // The skill names cover a cut-off escape (%2), bytes that are not UTF-8 (%FF%FE), a newline,
    // the C1 controls U+0085 and U+009F, and the bidirectional controls U+202E, U+2066 and U+2069.
    // Bodies with a NUL need their explicit length, or the constructor would stop at the NUL: 16
    // characters of JSON + 1 NUL + 7 of GARBAGE = 24, and 13 + 1 = 14. A new row with a NUL must
    // count its bytes the same way.
    const std::vector<bad_request> cases = {
        {"GET", "/no/such/path", "", 404},
        {"POST", "/accounts/fetch", "{}", 404},
        {"DELETE", "/students/skills/Fractions/performance", "", 404},
        {"GET", "/students/skills/Fractions/unknown", "", 404},
        {"POST", "/accounts/login", "{not json", 400},
        {"POST", "/accounts/login", R"({"username":"carol"})", 400},
        {"POST", "/accounts/login", R"({"username":"carol","password":7})", 400},
        {"POST", "/accounts/validate", R"({"token":null})", 400},
        {"POST", "/accounts/validate", R"(["token"])", 400},
        {"POST", "/accounts/register", std::string(70 * 1024, 'x'), 413},
        {"PATCH", "/students/skills/Fractions/performance", R"({"correct":"yes"})", 400},
        {"PATCH", "/students/skills/Fractions/performance", R"({"correct":1})", 400},
        {"PATCH", "/students/skills/Fractions/performance", "{}", 400},
        {"PATCH", "/students/skills/Fractions/performance", "tru", 400},
        {"PATCH", "/students/skills/Frac%2/performance", R"({"correct":true})", 400},
        {"PATCH", "/students/skills/%FF%FE/performance", R"({"correct":true})", 400},
        {"PATCH", "/students/skills/a%0Ab/performance", R"({"correct":true})", 400},
        {"PATCH", "/students/skills/a%C2%85b/performance", R"({"correct":true})", 400},
        {"PATCH", "/students/skills/Fractions%E2%80%AE/performance", R"({"correct":true})", 400},
        {"POST", "/students/skills/%E2%81%A6x%E2%81%A9/log", "", 400},
        {"GET", "/students/skills/a%C2%9Fb/history", "", 400},
        {"PATCH", "/students/skills/Fractions/performance", std::string("{\"correct\":true}\0GARBAGE", 24), 400},
        {"POST", "/accounts/validate", std::string("{\"token\":\"x\"}\0", 14), 400},
        {"GET", "/generate/Fractions%C2%85?amount=1", "", 400},
        {"GET", "/generate_word/%E2%80%AEsnoitcarF?amount=1", "", 400},
        {"GET", "/generate/Fractions", "", 400},
        {"GET", "/generate/Fractions?amount=", "", 400},
        {"GET", "/generate/Fractions?amount=abc", "", 400},
        {"GET", "/generate/Fractions?amount=-1", "", 400},
        {"GET", "/generate/Fractions?amount=51", "", 400},
        {"GET", "/generate/Fractions?amount=5x", "", 400},
        {"GET", "/generate/Fractions?amount=99999999999999999999999", "", 400},
        {"GET", "/generate_word/Fractions?amount=2&seed=minus", "", 400},
        {"GET", "/generate/Alchemy?amount=2", "", 404},
        {"GET", "/generate/fractions?amount=2", "", 404},
    };
    for (const auto& c : cases) {
        // The request is assembled by hand so that one loop can send any method, including a GET
        // with no body and a DELETE that no route accepts.
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = bearer(token);
        request.body = c.body;
        if (!c.body.empty()) request.set_header("Content-Type", "application/json");
        EXPECT_TRUE(is_json_error(m_client->send(request), c.status)) << c.method << " " << c.path.substr(0, 80);
    }

    auto skills = m_client->Get("/students/skills/", bearer(token));
    ASSERT_TRUE(skills);
    const auto list = body_json(skills);
    ASSERT_EQ(list.size(), 1u);
    // One correct answer from the prior 0.3 gives 0.27 / (0.27 + 0.14) = 0.658537, then 0.658537 *
    // 0.98 + 0.341463 * 0.1 = 0.679512. If a refused PATCH had counted, this value would differ or
    // the list would hold a second skill.
    EXPECT_NEAR(list[0]["progression"].get<double>(), 0.679512, 1e-6);
}

// Builds forged variants of one genuine token and checks that reads and writes refuse them, then
// moves the clock across the expiry of the access token and of the refresh token.
TEST_F(ServerTest, RefusesExpiredTamperedAndMissingAccessTokens) {
    const auto refresh = m_server.register_and_login("dave");
    const auto token = m_server.access_token(refresh);
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');

    // A payload naming another user, re-encoded but signed for the old one.
    const auto other_payload = base::base64url_encode(json{{"sub", "2"}, {"exp", testing::k_start_time + 900}}.dump());
    // substr(0, dot1 + 1) keeps the header with its dot and substr(dot2) the second dot with the
    // signature; only the middle part is exchanged.
    const std::string changed_payload = token.substr(0, dot1 + 1) + other_payload + token.substr(dot2);
    std::string changed_signature = token;
    // Picks a character that is sure to differ: writing 'A' unconditionally would leave a token
    // that already ends in 'A' unchanged, and it would rightly be accepted.
    changed_signature.back() = changed_signature.back() == 'A' ? 'B' : 'A';
    // substr(dot1, dot2 - dot1) is the original payload with its leading dot, so the result has a
    // new header, the same claims and an empty signature after the last dot.
    const std::string unsigned_token =
        base::base64url_encode(R"({"alg":"none","typ":"JWT"})") + token.substr(dot1, dot2 - dot1) + ".";

    // The order counts: the write checks below take entries 4 (changed payload) and 5 (changed
    // signature) by index, so new entries belong at the end.
    const std::vector<httplib::Headers> refused = {
        {},
        {{"Authorization", "Basic ZGF2ZTpzZWNyZXQ="}},
        {{"Authorization", "Bearer "}},
        bearer("not.a.token"),
        bearer(changed_payload),
        bearer(changed_signature),
        bearer(unsigned_token),
        bearer(token + "x"),
    };
    for (const auto& headers : refused) {
        // Eight header sets on six paths make 48 requests. The question endpoints are included
        // because they need a token as well.
        for (const char* path : {"/accounts/fetch", "/students/skills/", "/students/skills/history", "/modules",
                                 "/generate/Powers?amount=1", "/generate_word/Powers?amount=1"}) {
            EXPECT_TRUE(is_json_error(m_client->Get(path, headers), 401)) << path;
        }
    }
    EXPECT_TRUE(is_json_error(
        m_client->Patch("/students/skills/x/performance", refused[4], R"({"correct":true})", "application/json"), 401));
    EXPECT_TRUE(is_json_error(m_client->Post("/students/skills/x/log", refused[5], "", "text/plain"), 401));

    // Valid up to the last second before "exp", refused from "exp" on, as the client counts.
    m_server.advance_clock(899);
    EXPECT_EQ(m_client->Get("/accounts/fetch", bearer(token))->status, 200);
    m_server.advance_clock(1);
    EXPECT_TRUE(is_json_error(m_client->Get("/accounts/fetch", bearer(token)), 401));
    // The refresh token still gets a fresh access token, until it expires after 30 days.
    EXPECT_EQ(m_client->Get("/accounts/fetch", bearer(m_server.access_token(refresh)))->status, 200);
    // The clock now stands 900 + 2592000 seconds after the login, 900 past the refresh token's
    // lifetime.
    m_server.advance_clock(30 * 24 * 3600);
    EXPECT_TRUE(is_json_error(post_json("/accounts/validate", {{"token", refresh}}), 401));
}

TEST_F(ServerTest, SkillEndpointsApplyBktAndKeepHistoryPerStudent) {
    const auto token = m_server.access_token(m_server.register_and_login("erin"));
    const auto headers = bearer(token);
    // The skill name goes into the path as given, so callers must percent-encode it themselves.
    auto patch = [&](const std::string& skill, bool correct) {
        return m_client->Patch(("/students/skills/" + skill + "/performance").c_str(), headers,
                               json{{"correct", correct}}.dump(), "application/json");
    };
    auto log = [&](const std::string& skill) {
        return m_client->Post(("/students/skills/" + skill + "/log").c_str(), headers, "", "text/plain");
    };

    // Hand-computed: 0.3 -correct-> 0.679512 -incorrect-> 0.284365 (see bkt_test.cpp for the steps;
    // incorrect from 0.679512: 0.067951 / 0.324342 = 0.209505, then * 0.98 + 0.790495 * 0.1).
    ASSERT_EQ(patch("Linear%20Equations", true)->status, 200);
    ASSERT_EQ(log("Linear%20Equations")->status, 201);
    // 65 seconds change both the minute and the second of the next entry's time, from 16:00:00 to
    // 16:01:05.
    m_server.advance_clock(65);
    ASSERT_EQ(patch("Linear%20Equations", false)->status, 200);
    // An encoded slash stays inside its path segment; if the path were decoded before it is split,
    // "a/b" would match no skill route.
    ASSERT_EQ(patch("a%2Fb", true)->status, 200);
    ASSERT_EQ(log("a%2Fb")->status, 201);
    ASSERT_EQ(log("Linear%20Equations")->status, 201);
    // Decoded exactly once: "%252F" is the skill "%2F", not "/"; a never-observed skill logs the prior.
    ASSERT_EQ(log("100%252F")->status, 201);

    const auto skills = body_json(m_client->Get("/students/skills/", headers));
    // Three skills were logged but two are listed: logging a never-observed skill writes a history
    // entry without giving it a progression here.
    ASSERT_EQ(skills.size(), 2u);
    EXPECT_EQ(skills[0]["skill_name"], "Linear Equations");
    EXPECT_NEAR(skills[0]["progression"].get<double>(), 0.284365, 1e-6);
    EXPECT_EQ(skills[1]["skill_name"], "a/b");
    EXPECT_NEAR(skills[1]["progression"].get<double>(), 0.679512, 1e-6);

    // Names come in the order of their first entry. "Linear Equations" stays ahead of "a/b"
    // although its latest entry was logged after that one, and an alphabetical list would start
    // with "100%2F".
    EXPECT_EQ(body_json(m_client->Get("/students/skills/history", headers)),
              (json{"Linear Equations", "a/b", "100%2F"}));

    const auto history = body_json(m_client->Get("/students/skills/Linear%20Equations/history", headers));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0]["skill_name"], "Linear Equations");
    // An entry keeps the progression from the moment it was logged; the incorrect answer given
    // later does not change the first one.
    EXPECT_NEAR(history[0]["progression"].get<double>(), 0.679512, 1e-6);
    EXPECT_EQ(history[0]["recorded_at"], "2026-12-16T16:00:00Z");
    EXPECT_NEAR(history[1]["progression"].get<double>(), 0.284365, 1e-6);
    EXPECT_EQ(history[1]["recorded_at"], "2026-12-16T16:01:05Z");

    const auto prior = body_json(m_client->Get("/students/skills/100%252F/history", headers));
    ASSERT_EQ(prior.size(), 1u);
    EXPECT_DOUBLE_EQ(prior[0]["progression"].get<double>(), 0.3);
    // "a" must not match the skill "a/b". A skill without entries yields an empty array and not an
    // error.
    EXPECT_EQ(body_json(m_client->Get("/students/skills/a/history", headers)), json::array());
    EXPECT_EQ(body_json(m_client->Get("/students/skills/Never%20Seen/history", headers)), json::array());

    // Another student starts from nothing.
    const auto other = bearer(m_server.access_token(m_server.register_and_login("frank")));
    EXPECT_EQ(body_json(m_client->Get("/students/skills/", other)), json::array());
    EXPECT_EQ(body_json(m_client->Get("/students/skills/history", other)), json::array());
}

// Fills a server with very small bounds, checks the text of each refusal, and then shows what is
// still allowed: replays, answers to existing skills, and a new entry one day later.
TEST(ServerBounds, AStudentPastABoundGets429WithTheBoundNamed) {
    temp_dir dir;
    // The designated initializers set two bounds; any other member of student_bounds keeps its
    // default.
    running_server server(dir.path(), 7,
                          [](server_options& options) { options.bounds = {.skills = 2, .log_entries_per_day = 1}; });
    auto client = server.client();
    const auto refresh = server.register_and_login("gus");
    // Not const, because the token has to be replaced after the clock jump below. Both lambdas
    // capture headers by reference and so pick up the new token.
    auto headers = bearer(server.access_token(refresh));
    const auto patch = [&](const std::string& skill) {
        return client->Patch(("/students/skills/" + skill + "/performance").c_str(), headers, R"({"correct":true})",
                             "application/json");
    };
    // An empty key sends no Idempotency-Key at all. The header goes into a copy, so a key never
    // leaks into the next request.
    const auto log = [&](const std::string& skill, const std::string& key = {}) {
        auto with_key = headers;
        if (!key.empty()) with_key.emplace("Idempotency-Key", key);
        return client->Post(("/students/skills/" + skill + "/log").c_str(), with_key, "", "text/plain");
    };
    ASSERT_EQ(patch("Powers")->status, 200);
    const auto first_log = log("Ratios", "r1");
    ASSERT_EQ(first_log->status, 201);
    // "Ratios" has only been logged, never answered, yet it takes up the second of the two places;
    // that is why "Fractions" is already one too many.
    const auto third = patch("Fractions");
    ASSERT_TRUE(is_json_error(third, 429));
    EXPECT_EQ(body_json(third)["detail"],
              "This account already has 2 skills, the most one account may have; a new skill is refused");
    EXPECT_TRUE(is_json_error(log("Fractions"), 429));
    const auto again = log("Ratios");
    ASSERT_TRUE(is_json_error(again, 429));
    EXPECT_EQ(body_json(again)["detail"],
              "This skill already has 1 history entries from the last 24 hours, the most allowed; try again later");
    // A write repeated with its key is answered as the first time, although the bound is reached now.
    const auto repeated = log("Ratios", "r1");
    // For this to be 201, the stored answer must be found before the daily bound is tested. The
    // same request without a key was refused just above.
    ASSERT_EQ(repeated->status, 201);
    EXPECT_EQ(repeated->body, first_log->body);
    // The skills it has still take answers, and the refusals left no trace.
    EXPECT_EQ(patch("Ratios")->status, 200);
    const auto skills = body_json(client->Get("/students/skills/", headers));
    ASSERT_EQ(skills.size(), 2u);
    EXPECT_EQ(body_json(client->Get("/students/skills/history", headers)), (json{"Ratios"}));
    // The first entry is now exactly 24 hours old and no longer counts. The access token lasts 15
    // minutes, so the next request needs a new one.
    server.advance_clock(24 * 60 * 60);
    headers = bearer(server.access_token(refresh));
    EXPECT_EQ(log("Ratios")->status, 201);
}

TEST(ServerBounds, AStudentAskingWithoutPauseMeetsItsRequestBudgetAndOthersAreStillServed) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) { options.requests.per_second = 1; });
    auto client = server.client();
    const auto eager = bearer(server.access_token(server.register_and_login("eve")));
    const auto other = bearer(server.access_token(server.register_and_login("olga")));
    // A bucket of two requests, refilled once a second: asking without pause soon empties it.
    for (int served = 0;; ++served) {
        // The loop has no condition of its own and ends at the first 429. This limit keeps it from
        // running forever if no refusal comes; the exact number served is not checked.
        ASSERT_LT(served, 50) << "never limited";
        const auto answer = client->Get("/students/skills/", eager);
        ASSERT_TRUE(answer);
        if (answer->status == 200) continue;
        ASSERT_TRUE(is_json_error(answer, 429));
        EXPECT_EQ(body_json(answer)["detail"], "Too many requests from this account; try again in a moment");
        EXPECT_EQ(answer->get_header_value("Retry-After"), "1");
        break;
    }
    // Sent straight after the other account was refused, so the budget must be kept per account
    // and not for the client's connection or address.
    EXPECT_EQ(client->Get("/students/skills/", other)->status, 200);
}

// Sends an answer and a log entry twice each with their keys and checks that the repeats return
// the stored answers, then confirms through the history that each took effect once.
TEST_F(ServerTest, AWriteRepeatedWithItsIdempotencyKeyGetsTheFirstAnswerAndCountsOnce) {
    const auto token = m_server.access_token(m_server.register_and_login("gail"));
    auto with_key = [&](const std::string& key) {
        auto headers = bearer(token);
        if (!key.empty()) headers.emplace("Idempotency-Key", key);
        return headers;
    };
    // The flag travels in the body, which lets a later call reuse key "a1-1" with different
    // content and expect 422.
    auto patch = [&](const std::string& key, bool correct) {
        return m_client->Patch("/students/skills/Powers/performance", with_key(key), json{{"correct", correct}}.dump(),
                               "application/json");
    };
    auto log = [&](const std::string& key) {
        return m_client->Post("/students/skills/Powers/log", with_key(key), "", "text/plain");
    };

    // Each keyed write, repeated with its key later, gets its first answer again, marked as a replay.
    struct keyed_case {
        const char* what;
        // Sends the same request on every call, key included, so calling it twice is a client's
        // retry.
        std::function<httplib::Result()> write;
        int status;
    };
    const std::vector<keyed_case> writes = {
        {"answer", [&] { return patch("a1-1", true); }, 200},
        {"log", [&] { return log("a1-log"); }, 201},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.what);
        const auto first = write.write();
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, write.status);
        EXPECT_FALSE(first->has_header("Idempotent-Replayed"));
        // The repeat comes at a later time, so it cannot match merely by happening in the same
        // second. Both rounds add up to 60 seconds, well within the access token's 900.
        m_server.advance_clock(30);
        const auto repeat = write.write();
        ASSERT_TRUE(repeat);
        ASSERT_EQ(repeat->status, write.status);
        EXPECT_EQ(repeat->body, first->body);
        EXPECT_EQ(repeat->get_header_value("Idempotent-Replayed"), "true");
    }

    const auto history = body_json(m_client->Get("/students/skills/Powers/history", bearer(token)));
    // This checks both writes at once. A log entry counted twice would give two entries, and since
    // the answer was repeated before the log, an answer counted twice would show as a higher value
    // here.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NEAR(history[0]["progression"].get<double>(), 0.679512, 1e-6);

    // The same key for another write, and keys that are not one visible-ASCII token, are refused.
    EXPECT_TRUE(is_json_error(patch("a1-1", false), 422));
    EXPECT_TRUE(is_json_error(patch("two words", true), 400));
    EXPECT_TRUE(is_json_error(patch(std::string(256, 'k'), true), 400));
    // Without a key every write counts, as before.
    ASSERT_EQ(patch("", true)->status, 200);
    const auto skills = body_json(m_client->Get("/students/skills/", bearer(token)));
    ASSERT_EQ(skills.size(), 1u);
    // 0.68 lies just above the value after one correct answer, 0.679512; a second one gives
    // 0.611561 / 0.675659 = 0.905133 and then about 0.8965.
    EXPECT_GT(skills[0]["progression"].get<double>(), 0.68);
}

// Asks for plain and word questions on every listed topic with a fixed seed, then compares the
// lists with a repeat and with each other.
TEST_F(ServerTest, QuestionEndpointsListTopicsAndGenerateDeterministically) {
    const auto headers = bearer(m_server.access_token(m_server.register_and_login("gina")));
    const auto topics = body_json(m_client->Get("/modules", headers));
    ASSERT_TRUE(topics.is_array());
    EXPECT_GE(topics.size(), 8u);
    for (const auto& topic : topics) {
        // Topics travel back percent-encoded as one path segment, as the app sends them.
        std::string encoded;
        // Only spaces are escaped, which is enough as long as no topic name holds another reserved
        // character.
        for (const char c : topic.get<std::string>()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        auto plain = m_client->Get(("/generate/" + encoded + "?amount=5&seed=11").c_str(), headers);
        auto again = m_client->Get(("/generate/" + encoded + "?amount=5&seed=11").c_str(), headers);
        auto word = m_client->Get(("/generate_word/" + encoded + "?amount=5&seed=11").c_str(), headers);
        ASSERT_TRUE(plain && again && word);
        ASSERT_EQ(plain->status, 200) << topic;
        const auto plain_list = body_json(plain);
        const auto word_list = body_json(word);
        ASSERT_EQ(plain_list.size(), 5u);
        ASSERT_EQ(word_list.size(), 5u);
        EXPECT_EQ(plain_list, body_json(again));
        // Each record carries its hint, worked solution and key, in that order after question and answer.
        EXPECT_LT(plain->body.find("\"question\""), plain->body.find("\"answer\""));
        // The order is checked in the raw text because nlohmann::json sorts object members when
        // parsing, so the parsed list no longer shows it. find returns the first occurrence, which
        // makes this a check of the first record.
        EXPECT_LT(plain->body.find("\"answer\""), plain->body.find("\"hint\""));
        EXPECT_LT(plain->body.find("\"hint\""), plain->body.find("\"solution\""));
        EXPECT_LT(plain->body.find("\"solution\""), plain->body.find("\"key\""));
        for (const auto& record : {plain_list, word_list}) {
            for (const auto& item : record) {
                EXPECT_TRUE(item["hint"].is_string()) << item;
                // ASSERT and not EXPECT, because back() on the next line is undefined for an empty
                // array.
                ASSERT_TRUE(item["solution"].is_array() && !item["solution"].empty()) << item;
                EXPECT_TRUE(item["solution"].back().is_string()) << item;
                ASSERT_TRUE(item["key"].is_object()) << item;
                EXPECT_EQ(item["key"]["value"], item["answer"]) << item;
                EXPECT_TRUE(item["key"]["kind"].is_string()) << item;
            }
        }
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(plain_list[i]["question"].is_string());
            // With equal seeds the two endpoints must agree on the answer position by position,
            // while the wording has to differ.
            EXPECT_EQ(word_list[i]["answer"], plain_list[i]["answer"]) << topic;
            EXPECT_NE(word_list[i]["question"], plain_list[i]["question"]) << topic;
        }
    }
    // 0 and 50 are the ends of the accepted range; the table of bad input has -1 and 51 refused.
    // Without a seed only the length can be checked.
    EXPECT_EQ(body_json(m_client->Get("/generate/Ratios?amount=0", headers)), json::array());
    EXPECT_EQ(body_json(m_client->Get("/generate_word/Ratios?amount=50", headers)).size(), 50u);
}

TEST_F(ServerTest, CertificateNamesBothLocalhostAndTheLoopbackAddress) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // An answer with any status means the TLS handshake for this host name succeeded. 401 is
        // expected, as no token is sent.
        auto answer = m_server.client(host)->Get("/modules");
        ASSERT_TRUE(answer) << host << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 401);
    }
}

// Runs two servers one after the other on the same directory; the strings declared outside the
// inner block carry the tokens and the CA certificate from the first to the second.
TEST(ServerRestart, KeepsAccountsTokensAndProgressInTheSameDataDirectory) {
    temp_dir dir;
    std::string refresh;
    std::string access;
    std::string ca_before;
    {
        // The block destroys the client and then this server before the second one opens the same
        // directory.
        running_server first(dir.path());
        refresh = first.register_and_login("hana");
        access = first.access_token(refresh);
        auto client = first.client();
        ASSERT_EQ(client
                      ->Patch("/students/skills/Powers/performance", bearer(access), R"({"correct":true})",
                              "application/json")
                      ->status,
                  200);
        ASSERT_EQ(client->Post("/students/skills/Powers/log", bearer(access), "", "text/plain")->status, 201);
        ca_before = *read_file(first.tls().ca_certificate);
    }
    running_server second(dir.path());
    auto client = second.client();
    // With the same CA, clients that already trust it can connect after a restart without
    // installing a new certificate.
    EXPECT_EQ(*read_file(second.tls().ca_certificate), ca_before);
    // The access token from before the restart is still signed with the kept key.
    EXPECT_EQ(client->Get("/accounts/fetch", bearer(access))->status, 200);
    EXPECT_EQ(second.access_token(refresh).empty(), false);
    // The password has to be the one register_and_login chose for "hana"; a change there must be
    // repeated here.
    auto login = client->Post("/accounts/login", json{{"username", "hana"}, {"password", "secret-hana"}}.dump(),
                              "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    const auto skills = body_json(client->Get("/students/skills/", bearer(access)));
    ASSERT_EQ(skills.size(), 1u);
    EXPECT_NEAR(skills[0]["progression"].get<double>(), 0.679512, 1e-6);
    EXPECT_EQ(body_json(client->Get("/students/skills/Powers/history", bearer(access))).size(), 1u);
    // All fields but the user name are new, so 409 shows that the name is still taken after the
    // restart.
    auto duplicate = client->Post(
        "/accounts/register",
        json{{"first_name", "H"}, {"last_name", "L"}, {"username", "hana"}, {"password", "another password"}}.dump(),
        "application/json");
    EXPECT_TRUE(is_json_error(duplicate, 409));
}

}  // namespace
}  // namespace quorvix::server

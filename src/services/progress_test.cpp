/*
 * Runs the skill client against a fake service and checks both what was sent and what came back. A
 * test registers replies by method and path, makes its calls, then compares the decoded values or
 * error texts, or reads the recorded requests. Registering a path again replaces its reply, so one
 * test can play several answers in turn. A request with no registered reply is still recorded,
 * which the test of request shapes relies on.
 */
#include "services/progress.hpp"

#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace quorvix::services {
namespace {

using namespace test::matchers;

using structs::SkillProgression;
using structs::SkillProgressionWithDate;
using test::ending;
using test::reply;

// GoogleTest builds a new fixture for each TEST_F, so replies and recorded requests do not carry
// over between tests.
class ProgressClient : public ::testing::Test {
  protected:
    // Members are initialised in declaration order: the service takes the certificates, and the
    // endpoints take the service's address and the CA file. Keep this order, or a member would be
    // read before it is constructed.
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    // The second address is the question service's, which skill calls must not use; a call sent
    // there would be absent from the fake service's record.
    endpoints m_endpoints{m_service.base_url(), "https://127.0.0.1:9", m_certs.ca_file};
    const std::string m_token = "tok.en-123";
};

// No reply is registered, because the results do not matter here: the recorded requests are what
// is checked.
TEST_F(ProgressClient, SkillRequestsUseOneEncodedSegmentTheirMethodAndBody) {
    struct skill_case {
        std::string skill;
        std::string segment;
    };
    // Bytes outside ASCII are escaped one at a time, so the two-byte É becomes %C3%89. The empty
    // skill leaves an empty segment, giving /students/skills//history. Three dots are no dot
    // segment and stay as they are.
    const std::vector<skill_case> cases = {
        {"Linear Equations", "Linear%20Equations"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"\xC3\x89quations", "%C3%89quations"},
        {"", ""},
        // Dot segments would be removed by the client and reach another endpoint.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
    };
    // The checks below find requests by position, so they depend on this order of four calls:
    // history, report false, report true, log.
    for (const auto& c : cases) {
        static_cast<void>(get_skill_history(m_endpoints, m_token, c.skill));
        static_cast<void>(update_progression(m_endpoints, m_token, c.skill, false));
        static_cast<void>(update_progression(m_endpoints, m_token, c.skill, true));
        static_cast<void>(log_progress(m_endpoints, m_token, c.skill));
    }
    static_cast<void>(get_progression(m_endpoints, m_token));
    static_cast<void>(get_historical_skills(m_endpoints, m_token));

    auto seen = m_service.requests();
    // Seven cases give 7 * 4 + 2 = 30 requests. The assertion has to be fatal, since the indexing
    // below would run past the end of a shorter list.
    ASSERT_EQ(seen.size(), cases.size() * 4 + 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string base = "/students/skills/" + cases[i].segment;
        // Start of this case's group of four: for i = 1, the skill a/b?c#d, r[0] to r[3] are
        // seen[4] to seen[7].
        const auto* r = &seen[i * 4];
        EXPECT_EQ(r[0].method, "GET");
        EXPECT_EQ(r[0].target, base + "/history");
        EXPECT_EQ(r[1].method, "PATCH");
        EXPECT_EQ(r[1].target, base + "/performance");
        EXPECT_EQ(r[1].body, R"({"correct":false})");
        EXPECT_EQ(r[1].header("Content-Type"), "application/json");
        EXPECT_EQ(r[2].body, R"({"correct":true})");
        EXPECT_EQ(r[3].method, "POST");
        EXPECT_EQ(r[3].target, base + "/log");
        EXPECT_EQ(r[3].body, "");
        EXPECT_EQ(r[3].header("Content-Type"), std::nullopt) << "a bodiless log request names no content type";
    }
    // The two calls that take no skill come last, at indexes 28 and 29.
    EXPECT_EQ(seen[cases.size() * 4].target, "/students/skills/");
    EXPECT_EQ(seen[cases.size() * 4 + 1].target, "/students/skills/history");
    for (const auto& r : seen) EXPECT_EQ(r.header("Authorization"), "Bearer tok.en-123") << r.target;
}

TEST_F(ProgressClient, ProgressionIsDecodedWhateverTheStatus) {
    // One list mixes three record shapes: an object, an object with reordered keys and an unknown
    // one, and a positional array. The integers 0 and 1 must be read as floating-point values too.
    m_service.on("GET", "/students/skills/",
                 reply{.status = 500,
                       .body = R"([{"skill_name":"A","progression":0},{"progression":1,"skill_name":"B","x":true},)"
                               R"(["C",0.5]])"});
    auto list = get_progression(m_endpoints, m_token);
    ASSERT_THAT(list, HasValue());
    EXPECT_EQ(*list, (std::vector<SkillProgression>{{"A", 0.0}, {"B", 1.0}, {"C", 0.5}}));

    // The error object of a refused token does not decode; it is not reported as a status.
    m_service.on("GET", "/students/skills/", reply{.status = 401, .body = R"({"detail":"Not authenticated"})"});
    auto refused = get_progression(m_endpoints, m_token);
    ASSERT_THAT(refused, HasError(Not(StartsWith("API error"))));

    // A record without its progression fails the call instead of getting a default, while an empty
    // array is a success with no records.
    m_service.on("GET", "/students/skills/", reply{.body = R"([{"skill_name":"A"}])"});
    EXPECT_THAT(get_progression(m_endpoints, m_token), HasError());
    m_service.on("GET", "/students/skills/", reply{.body = "[]"});
    EXPECT_EQ(get_progression(m_endpoints, m_token).value(), std::vector<SkillProgression>{});
}

TEST_F(ProgressClient, HistoricalSkillsKeepOrderAndDuplicates) {
    m_service.on("GET", "/students/skills/history", reply{.body = R"(["Fractions","Algebra","Fractions"])"});
    EXPECT_EQ(get_historical_skills(m_endpoints, m_token).value(),
              (std::vector<std::string>{"Fractions", "Algebra", "Fractions"}));
    m_service.on("GET", "/students/skills/history", reply{.body = "[]"});
    EXPECT_EQ(get_historical_skills(m_endpoints, m_token).value(), std::vector<std::string>{});
    // This fails because an object is not an array of names, not because of the 401, so no
    // particular text is expected.
    m_service.on("GET", "/students/skills/history", reply{.status = 401, .body = R"({"detail":"no"})"});
    EXPECT_THAT(get_historical_skills(m_endpoints, m_token), HasError());
}

TEST_F(ProgressClient, SkillHistoryDecodesEntriesAndReportsErrorStatuses) {
    const std::string path = "/students/skills/Algebra/history";
    m_service.on("GET", path,
                 reply{.body = R"([{"skill_name":"Algebra","progression":0.5,"recorded_at":"2024-05-01T10:00:00Z"},)"
                               R"(["Algebra",1,"2024-05-02T10:00:00Z"]])"});
    auto history = get_skill_history(m_endpoints, m_token, "Algebra");
    ASSERT_THAT(history, HasValue());
    EXPECT_EQ(*history, (std::vector<SkillProgressionWithDate>{{"Algebra", 0.5, "2024-05-01T10:00:00Z"},
                                                               {"Algebra", 1.0, "2024-05-02T10:00:00Z"}}));

    // The date is required in a history entry, and the error has to name the missing field.
    m_service.on("GET", path, reply{.body = R"([{"skill_name":"Algebra","progression":0.5}])"});
    auto undated = get_skill_history(m_endpoints, m_token, "Algebra");
    ASSERT_THAT(undated, HasError(HasSubstr("recorded_at")));

    m_service.on("GET", path, reply{.status = 404, .body = R"({"detail":"missing"})"});
    EXPECT_EQ(get_skill_history(m_endpoints, m_token, "Algebra").error(),
              R"(API error 404 Not Found: {"detail":"missing"})");

    // The connection ends inside the body. The status has already arrived, so it is still
    // reported, but the part of the body that was read is dropped and nothing follows the colon.
    m_service.on("GET", path, reply{.status = 500, .body = "partial body", .end = ending::mid_body});
    EXPECT_EQ(get_skill_history(m_endpoints, m_token, "Algebra").error(), "API error 500 Internal Server Error: ");
}

TEST_F(ProgressClient, ReportsSucceedOnlyWhenTheServiceAcceptsThem) {
    // Both a 204 and a 200 with a body count as acceptance; a report returns no value, so nothing
    // is needed from the answer's body.
    m_service.on("PATCH", "/students/skills/Algebra/performance", reply{.status = 204, .content_type = ""});
    m_service.on("POST", "/students/skills/Algebra/log", reply{.status = 200, .body = "{}"});
    EXPECT_THAT(update_progression(m_endpoints, m_token, "Algebra", true), HasValue());
    EXPECT_THAT(log_progress(m_endpoints, m_token, "Algebra"), HasValue());

    // Same paths, now refused: the new replies take the place of the accepting ones, and plain
    // text is quoted in the error just as JSON is.
    m_service.on("PATCH", "/students/skills/Algebra/performance",
                 reply{.status = 500, .body = "boom", .content_type = "text/plain"});
    m_service.on("POST", "/students/skills/Algebra/log", reply{.status = 401, .body = R"({"detail":"expired"})"});
    EXPECT_EQ(update_progression(m_endpoints, m_token, "Algebra", true).error(),
              "API error 500 Internal Server Error: boom");
    EXPECT_EQ(log_progress(m_endpoints, m_token, "Algebra").error(),
              R"(API error 401 Unauthorized: {"detail":"expired"})");
}

TEST_F(ProgressClient, ClosedConnectionsFailWithTheTransportDescriptionAlone) {
    m_service.on("GET", "/students/skills/", reply{.end = ending::no_answer});
    m_service.on("GET", "/students/skills/history", reply{.end = ending::no_answer});
    m_service.on("GET", "/students/skills/Algebra/history", reply{.end = ending::no_answer});
    m_service.on("PATCH", "/students/skills/Algebra/performance", reply{.end = ending::no_answer});
    m_service.on("POST", "/students/skills/Algebra/log", reply{.end = ending::no_answer});
    const std::vector<std::pair<const char*, std::string>> errors = {
        {"progression", get_progression(m_endpoints, m_token).error()},
        {"historical", get_historical_skills(m_endpoints, m_token).error()},
        {"history", get_skill_history(m_endpoints, m_token, "Algebra").error()},
        {"update", update_progression(m_endpoints, m_token, "Algebra", true).error()},
        {"log", log_progress(m_endpoints, m_token, "Algebra").error()},
    };
    // The wording belongs to the transport layer, so the checks ask for some text without the
    // status prefix, which would wrongly suggest that the service had answered.
    for (const auto& [operation, error] : errors) {
        EXPECT_FALSE(error.empty()) << operation;
        EXPECT_FALSE(error.starts_with("API error")) << operation << ": " << error;
    }
}

}  // namespace
}  // namespace quorvix::services

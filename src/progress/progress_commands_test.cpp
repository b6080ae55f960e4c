// The four progress commands as the page reaches them: a JSON message through the dispatcher built from the real
// command table and requests to a fake knowledge-tracing service.

#include "auth/startup.hpp"
#include "support/certificates.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorvix {
namespace {

using namespace test::matchers;

using json = nlohmann::ordered_json;
using test::reply;

// The base fixture supplies what the tests share: the signed-in directory m_dir, its token m_jwt,
// the fake service and the command table.
class ProgressCommands : public test::signed_in_commands {
  protected:
    // Runs a command as the signed-in user unless the test names its own app_data_dir, which is
    // then left alone.
    bridge::reply call(const std::string& name, json more = json::object()) {
        if (!more.contains("app_data_dir")) more["app_data_dir"] = m_dir.str();
        return m_commands.call(name, std::move(more));
    }
};

TEST_F(ProgressCommands, ReadingCommandsPassTheServicesListsOn) {
    // The extra member x must be gone from what the page receives.
    m_service.on("GET", "/students/skills/", reply{.body = R"([{"skill_name":"Algebra","progression":1,"x":0}])"});
    // The repeated "Fractions" must survive: the list is passed on in order, without sorting or
    // removing duplicates.
    m_service.on("GET", "/students/skills/history", reply{.body = R"(["Fractions","Algebra","Fractions"])"});
    // Routes are registered with the decoded path, while the recorded target keeps the escapes, so
    // the space here shows up as %20 in the check on requests[2].
    m_service.on("GET", "/students/skills/Linear Equations/history",
                 reply{.body = R"([{"skill_name":"Linear Equations","progression":0.5,"recorded_at":"2024-05-01"}])"});

    EXPECT_EQ(call("handle_fetch_progression").value(), json::parse(R"([{"skill_name":"Algebra","progression":1.0}])"));
    EXPECT_EQ(call("handle_fetch_historical_skills").value(), json::parse(R"(["Fractions","Algebra","Fractions"])"));
    EXPECT_EQ(call("handle_fetch_skill_history", {{"skill_name", "Linear Equations"}}).value(),
              json::parse(R"([{"skill_name":"Linear Equations","progression":0.5,"recorded_at":"2024-05-01"}])"));

    auto requests = m_service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/students/skills/Linear%20Equations/history");
    // Every reading command must send the stored token, not just the first one called.
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Bearer " + m_jwt) << r.target;

    // This reply takes over from the earlier one for the same route. An empty list must reach the
    // page as [], not as null.
    m_service.on("GET", "/students/skills/history", reply{.body = "[]"});
    EXPECT_EQ(call("handle_fetch_historical_skills").value(), json::array());
}

TEST_F(ProgressCommands, ServiceErrorsReachThePageUnchanged) {
    m_service.on("GET", "/students/skills/", reply{.status = 401, .body = R"({"detail":"Not authenticated"})"});
    auto progression = call("handle_fetch_progression");
    // A 401 has its own wording, without the "API error" prefix that the 404 below carries.
    ASSERT_THAT(progression, HasError(Not(StartsWith("API error"))));

    // An empty skill name is not refused before sending; it leaves an empty path segment, hence
    // the double slash.
    m_service.on("GET", "/students/skills//history", reply{.status = 404, .body = R"({"detail":"missing"})"});
    EXPECT_EQ(call("handle_fetch_skill_history", {{"skill_name", ""}}).error(),
              R"(API error 404 Not Found: {"detail":"missing"})");
    EXPECT_EQ(m_service.requests().back().target, "/students/skills//history");
}

TEST_F(ProgressCommands, UpdateSendsTheOutcomeAndFailsWhenTheServiceRefusesIt) {
    // The slash inside the skill name must be escaped as %2F, or the name would split into two
    // path segments. The route below is still registered as a/b because the fake matches decoded
    // paths.
    const std::string path = "/students/skills/a%2Fb/performance";
    m_service.on("PATCH", "/students/skills/a/b/performance", reply{.status = 204, .content_type = ""});
    // A 204 has no body, and a command without a result answers the page with null.
    EXPECT_EQ(call("handle_update_progression", {{"skill", "a/b"}, {"correct", false}}).value(), nullptr);
    ASSERT_EQ(m_service.requests().size(), 1u);
    EXPECT_EQ(m_service.requests()[0].method, "PATCH");
    EXPECT_EQ(m_service.requests()[0].target, path);
    EXPECT_EQ(m_service.requests()[0].body, R"({"correct":false})");

    m_service.on("PATCH", "/students/skills/a/b/performance",
                 reply{.status = 500, .body = "boom", .content_type = "text/plain"});
    // The text is built from the status, its reason phrase and the raw body, which need not be
    // JSON.
    EXPECT_EQ(call("handle_update_progression", {{"skill", "a/b"}, {"correct", true}}).error(),
              "API error 500 Internal Server Error: boom");

    // The string "true" is not converted to a boolean; the dispatcher refuses the argument before
    // the command runs.
    EXPECT_TRUE(call("handle_update_progression", {{"skill", "a/b"}, {"correct", "true"}})
                    .error()
                    .starts_with("invalid args `correct` for command `handle_update_progression`: "));
    // Still the 204 and the 500 exchange only, so the refused call sent nothing.
    EXPECT_EQ(m_service.requests().size(), 2u);
}

TEST_F(ProgressCommands, TokenFailureReachesThePageUnchangedAndNothingIsSent) {
    test::temp_dir signed_out;
    // The expected text is taken from fetch_jwt_token itself, so rewording that error does not
    // break this test.
    const std::string token_error = auth::fetch_jwt_token(m_endpoints, signed_out.str()).error();
    const std::vector<std::pair<std::string, json>> calls = {
        {"handle_fetch_progression", {}},
        {"handle_fetch_historical_skills", {}},
        {"handle_fetch_skill_history", {{"skill_name", "Algebra"}}},
        {"handle_update_progression", {{"skill", "Algebra"}, {"correct", true}}},
    };
    // Each pair is copied because the loop adds the signed-out directory to its arguments; without
    // it, call() would fill in the signed-in one.
    for (auto [name, arguments] : calls) {
        arguments["app_data_dir"] = signed_out.str();
        auto r = call(name, arguments);
        ASSERT_THAT(r, HasError()) << name;
        EXPECT_EQ(r.error(), token_error) << name;
    }
    // Holds for all four commands together: none may contact the service before it has a token.
    EXPECT_TRUE(m_service.requests().empty());
}

}  // namespace
}  // namespace quorvix

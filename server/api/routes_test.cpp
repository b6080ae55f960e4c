/*
 * Checks routing and query reading without a service or a network: each test holds a table of raw
 * targets with the expected results and builds a request for each row. Routes are told apart by
 * their pattern text, so no handler is called. The path cases pin the order of the route table,
 * single decoding and the marking of malformed names; the query cases pin form decoding and the
 * choice of the first value.
 */
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvix::server {
namespace {

// Only the two fields that match_route reads are set.
api_request request(std::string method, std::string target) {
    api_request req;
    req.http.method = std::move(method);
    req.http.target = std::move(target);
    return req;
}

TEST(RouteTable, MatchesRawTargetsByMethodAndPattern) {
    struct route_case {
        std::string method;
        std::string target;
        std::string pattern;  // "" for the 404 route
        std::vector<std::string> parameters;
        bool malformed = false;
    };
    const std::vector<route_case> cases = {
        {"GET", "/students/skills", "/students/skills/", {}},
        {"GET", "/students/skills/", "/students/skills/", {}},
        {"GET", "/students/skills/history", "/students/skills/history", {}},
        // A segment is decoded once, after routing: "a%2Fb" is one skill named "a/b".
        {"POST", "/students/skills/a%2Fb/log", "/students/skills/{skill}/log", {"a/b"}},
        {"GET", "/students/skills/100%252F/history", "/students/skills/{skill}/history", {"100%2F"}},
        {"GET", "/students/skills//history", "/students/skills/{skill}/history", {""}},
        // Bytes a URL cannot hold, sent as they are, keep their meaning; a "%" that starts no escape is reported.
        {"GET", "/students/skills/caf\xC3\xA9 x/history", "/students/skills/{skill}/history", {"caf\xC3\xA9 x"}},
        {"PATCH", "/students/skills/Frac%2/performance", "/students/skills/{skill}/performance", {"Frac%2"}, true},
        {"GET", "/students/skills/x/unknown", "/students/skills/**", {}},
        {"PATCH", "/students/skills/x/history", "/students/skills/**", {}},
        {"DELETE", "/students/skills/x/performance", "", {}},
        {"POST", "/accounts/login?next=1", "/accounts/login", {}},
        {"GET", "modules", "/modules", {}},
        {"GET", "/Modules", "", {}},
        {"GET", "/generate_word/Linear%20Equations?amount=2", "/generate_word/{topic}", {"Linear Equations"}},
        {"GET", "/generate/a/b?amount=2", "", {}},
        {"GET", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto req = request(c.method, c.target);
        const auto& matched = match_route(req);
        EXPECT_EQ(matched.pattern, c.pattern);
        // Has to be an ASSERT: the loop below indexes req.parameters by the expected count, and a
        // shorter list would be read past its end.
        ASSERT_EQ(req.parameters.size(), c.parameters.size());
        for (std::size_t i = 0; i < c.parameters.size(); ++i) {
            EXPECT_EQ(req.parameters[i].decoded, c.parameters[i]);
            EXPECT_EQ(req.parameters[i].malformed, c.malformed);
        }
    }
}

TEST(RouteTable, ReadsTheFirstQueryValueAsAFormValue) {
    struct query_case {
        std::string target;
        std::optional<std::string> amount;
    };
    // "%ZZ" comes back unchanged because match_route turns it into "%25ZZ" and decoding restores
    // it; a query value has no malformed mark. "amounts" shows that a name is compared whole.
    const std::vector<query_case> cases = {
        {"/generate/Ratios?amount=5", "5"},
        {"/generate/Ratios?seed=1&amount=3&amount=4", "3"},
        {"/generate/Ratios?amount=1+2", "1 2"},
        {"/generate/Ratios?amount=%2B1", "+1"},
        {"/generate/Ratios?amount", ""},
        {"/generate/Ratios?amount=%ZZ", "%ZZ"},
        {"/generate/Ratios?amounts=5", std::nullopt},
        {"/generate/Ratios", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // query_parameter parses the target that match_route stores in the request, so the route
        // is matched first and its result dropped.
        auto req = request("GET", c.target);
        (void)match_route(req);
        EXPECT_EQ(query_parameter(req, "amount"), c.amount);
    }
}

}  // namespace
}  // namespace quorvix::server

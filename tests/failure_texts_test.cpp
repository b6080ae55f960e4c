// The error texts that the interface turns into plain words (tests/fixtures/failures.json), each provoked with the
// real code: account commands through the dispatcher against a fake service, service clients against refusing,
// silent and stalled services. The interface's tests read the same file, so a text changed on one side fails here
// or there.

#include "app/local_server.hpp"
#include "services/http.hpp"
#include "services/progress.hpp"
#include "services/questions.hpp"
#include "support/certificates.hpp"
#include "support/commands.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"
#include "support/silent_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace quorvix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::ending;
using test::reply;

// Declaration order matters here: the fake service is built from the certificates, the endpoints
// from the service's address and the CA file, and the command caller from the endpoints. Moving a
// member up would make it read one that is not built yet.
class FailureTexts : public ::testing::Test {
  protected:
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    services::endpoints m_endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file};
    test::command_caller m_commands{m_endpoints};

    // The text a command failed with; a command that succeeded fails the test.
    std::string error_of(const std::string& command, json args) {
        auto r = m_commands.call(command, std::move(args));
        // EXPECT, not ASSERT, because ASSERT can only be used in functions that return void. The
        // test therefore runs on after an unexpected success, and the empty string returned below
        // avoids reading an error that is not there.
        EXPECT_FALSE(r.has_value()) << command << " succeeded";
        return r ? std::string() : r.error();
    }

    std::string sign_in(const fs::path& dir) {
        return error_of("signin", json{{"app_data_dir", dir.string()}, {"username", "ada"}, {"password", "secret"}});
    }

    // The body is the same empty object for every status, so the status alone decides which text
    // comes out: 409, 403, 400 and 500 each have their own scenario.
    std::string sign_up_answered(int status) {
        m_service.on("POST", "/accounts/register", reply{.status = status, .body = "{}"});
        return sign_up();
    }

    std::string sign_up() {
        return error_of(
            "handle_sign_up",
            json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "long enough"}});
    }

    // Lets a sign-in get past its first step. The refresh token is the whole plain text body, and
    // the sign-in then goes on to /accounts/validate, which the scenario has to answer in its own
    // way.
    void answer_login() {
        m_service.on("POST", "/accounts/login", reply{.body = "refresh", .content_type = "text/plain"});
    }

    // The body is well formed and carries a token even when valid is false, so a refusal comes
    // from that flag and not from a missing field.
    void answer_exchange(bool valid) {
        m_service.on(
            "POST", "/accounts/validate",
            reply{.body = json{{"jwt_token", test::make_jwt(4102444800)}, {"user_id", "u"}, {"valid", valid}}.dump()});
    }

    // How each text of the fixture comes about, by its id.
    std::map<std::string, std::function<std::string()>> scenarios() {
        // Nothing is provoked while the map is built; each function runs when the test calls it.
        // They capture this, so the map must not outlive the fixture. They also share one fake
        // service within a single test, so each scenario registers the answers it depends on
        // instead of relying on an earlier one.
        return {
            {"login unanswered",
             [this] {
                 test::temp_dir dir;
                 m_service.on("POST", "/accounts/login", reply{.end = ending::no_answer});
                 return sign_in(dir.path());
             }},
            {"token exchange unanswered",
             [this] {
                 test::temp_dir dir;
                 answer_login();
                 m_service.on("POST", "/accounts/validate", reply{.end = ending::no_answer});
                 return sign_in(dir.path());
             }},
            {"token refused",
             [this] {
                 test::temp_dir dir;
                 answer_login();
                 answer_exchange(false);
                 return sign_in(dir.path());
             }},
            {"token exchange answer unreadable",
             [this] {
                 test::temp_dir dir;
                 answer_login();
                 m_service.on("POST", "/accounts/validate", reply{.body = "{}"});
                 return sign_in(dir.path());
             }},
            {"token folder not made",
             [this] {
                 test::temp_dir dir;
                 // An ordinary file stands where a parent folder would have to be, so creating
                 // file/app fails whatever rights the user running the tests has. Login and
                 // exchange both succeed here, which leaves the folder as the only thing that can
                 // go wrong.
                 test::write_file(dir.path() / "file", "");
                 answer_login();
                 answer_exchange(true);
                 return sign_in(dir.path() / "file" / "app");
             }},
            {"access token not kept",
             [this] {
                 test::temp_dir dir;
                 // The stored refresh token lets the status check go straight to the token
                 // exchange, so no login answer is needed.
                 test::write_file(dir.path() / "refresh.txt", "refresh");
                 // A folder takes the name of the token file, so the new access token cannot be
                 // written there. The folder inside keeps it from being empty, so a plain remove
                 // would not clear the way either.
                 fs::create_directories(dir.path() / "jwt.txt" / "in the way");
                 answer_exchange(true);
                 return error_of("check_sign_in_status", json{{"app_data_dir", dir.path().string()}});
             }},
            {"registration unanswered",
             [this] {
                 m_service.on("POST", "/accounts/register", reply{.end = ending::no_answer});
                 return sign_up();
             }},
            {"registration conflict", [this] { return sign_up_answered(409); }},
            {"registration forbidden", [this] { return sign_up_answered(403); }},
            {"registration refused", [this] { return sign_up_answered(400); }},
            {"registration failed on the service", [this] { return sign_up_answered(500); }},
            {"progress report failed on the service",
             [this] {
                 // The skill is part of the path, so Algebra here must match the argument given to
                 // update_progression below. The client is called directly with a token, so no
                 // token files are needed.
                 m_service.on("PATCH", "/students/skills/Algebra/performance",
                              reply{.status = 503, .body = R"({"detail":"busy"})"});
                 auto r = services::update_progression(m_endpoints, "tok.en", "Algebra", true);
                 return r ? std::string() : r.error();
             }},
            {"topics failed on the service",
             [this] {
                 m_service.on("GET", "/modules", reply{.status = 500, .body = "{}"});
                 auto r = services::get_topics(m_endpoints, "tok.en");
                 return r ? std::string() : r.error();
             }},
            {"connection not completed",
             [this] {
                 // The listener accepts the connection but never says anything, so it is
                 // connect_limit that ends the attempt after one second.
                 test::silent_listener silent;
                 auto r = services::send(
                     {.url = silent.base_url() + "/modules", .connect_limit = 1s, .ca_file = m_certs.ca_file});
                 return r ? std::string() : r.error().message;
             }},
            {"answer stalled",
             [this] {
                 // Here the connection is completed and only the answer is late. The delay must
                 // stay well above stall_limit, or the answer would arrive and no error would come
                 // about.
                 m_service.on("GET", "/slow", reply{.delay = 30s});
                 auto r = services::send(
                     {.url = m_service.base_url() + "/slow", .stall_limit = 1s, .ca_file = m_certs.ca_file});
                 return r ? std::string() : r.error().message;
             }},
            // The companion server's supervisor writes this start only after real crashes; its own tests provoke it.
            {"local services keep stopping", [] { return std::string(app::keeps_stopping_prefix) + "..."; }},
        };
    }
};

// Checks both directions: each fixture entry needs a scenario that produces its text, and each
// scenario needs an entry in the fixture.
TEST_F(FailureTexts, EachTextOfTheSharedFixtureIsWhatTheBackendWrites) {
    auto fixture = json::parse(test::read_file(QUORVIX_FAILURES_FIXTURE));
    auto provoke = scenarios();
    std::set<std::string> ids;
    for (const auto& failure : fixture.at("failures")) {
        const auto id = failure.at("id").get<std::string>();
        const auto error = failure.at("error").get<std::string>();
        SCOPED_TRACE(id);
        ids.insert(id);
        auto scenario = provoke.find(id);
        // Must stop the test, since the next step calls through the iterator. The entries after an
        // unknown id are then not checked in that run.
        ASSERT_NE(scenario, provoke.end()) << "no scenario provokes this text";
        const std::string produced = scenario->second();
        // An entry with an example gives only the fixed start of its text, because the rest
        // varies: an error of "abc" accepts "abc...". Without an example the whole text must be
        // equal.
        if (failure.contains("example")) {
            EXPECT_TRUE(produced.starts_with(error)) << produced;
        } else {
            EXPECT_EQ(produced, error);
        }
    }
    for (const auto& [id, _] : provoke) EXPECT_TRUE(ids.contains(id)) << id << " is not in the fixture";
}

}  // namespace
}  // namespace quorvix

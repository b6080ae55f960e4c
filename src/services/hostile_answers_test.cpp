// Every decoder of a service answer against answers built to break it: nesting 100,000 levels deep, bodies past the
// size bound, header lines dressed as status lines and charsets that are UTF-8 under another name. Each call ends
// with a value or a clear error, and every text it returns is well-formed UTF-8.

#include "base/utf8.hpp"
#include "services/account.hpp"
#include "services/http.hpp"
#include "services/http_response.hpp"
#include "services/progress.hpp"
#include "services/questions.hpp"
#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvix::services {
namespace {

using namespace test::matchers;

using test::ending;
using test::reply;

// What a call ended with: its error, or the texts of its value.
struct outcome {
    bool ok = false;
    std::string error;
    std::vector<std::string> texts;
};

template <class T>
outcome from(const std::expected<T, std::string>& r, const std::function<std::vector<std::string>(const T&)>& texts) {
    if (!r) return {false, r.error(), {}};
    return {true, "", texts(*r)};
}

template <class T>
outcome from(const account_result<T>& r, const std::function<std::vector<std::string>(const T&)>& texts) {
    if (!r) return {false, r.error().text(), {}};
    return {true, "", texts(*r)};
}

// One decoder: where its answer comes from, whether that answer is a list or a single record, and the call.
struct decoder {
    const char* name;
    const char* method;
    const char* path;
    bool list;
    std::function<outcome(const endpoints&)> call;
};

std::vector<decoder> decoders() {
    const std::string token = "tok.en";
    return {
        {"topics", "GET", "/modules", true,
         [=](const endpoints& e) {
             return from<std::vector<std::string>>(get_topics(e, token), [](const auto& v) { return v; });
         }},
        {"questions", "GET", "/generate/Algebra", true,
         [=](const endpoints& e) {
             return from<std::vector<structs::QuestionPair>>(
                 generate_questions(e, token, "Algebra", 1, false), [](const auto& v) {
                     std::vector<std::string> out;
                     for (const auto& p : v) out.insert(out.end(), {p.question, p.answer});
                     return out;
                 });
         }},
        {"progression", "GET", "/students/skills/", true,
         [=](const endpoints& e) {
             return from<std::vector<structs::SkillProgression>>(get_progression(e, token), [](const auto& v) {
                 std::vector<std::string> out;
                 for (const auto& p : v) out.push_back(p.skill_name);
                 return out;
             });
         }},
        {"historical skills", "GET", "/students/skills/history", true,
         [=](const endpoints& e) {
             return from<std::vector<std::string>>(get_historical_skills(e, token), [](const auto& v) { return v; });
         }},
        {"skill history", "GET", "/students/skills/Algebra/history", true,
         [=](const endpoints& e) {
             return from<std::vector<structs::SkillProgressionWithDate>>(
                 get_skill_history(e, token, "Algebra"), [](const auto& v) {
                     std::vector<std::string> out;
                     for (const auto& p : v) out.insert(out.end(), {p.skill_name, p.recorded_at});
                     return out;
                 });
         }},
        {"account", "GET", "/accounts/fetch", false,
         [=](const endpoints& e) {
             return from<structs::Info>(get_account_info(e, token), [](const structs::Info& i) {
                 return std::vector<std::string>{i.first_name, i.last_name, i.username};
             });
         }},
        {"token exchange", "POST", "/accounts/validate", false,
         [](const endpoints& e) {
             return from<std::string>(get_jwt_token(e, "refresh"),
                                      [](const std::string& t) { return std::vector<std::string>{t}; });
         }},
        {"login", "POST", "/accounts/login", false,
         [](const endpoints& e) {
             return from<std::string>(get_refresh_token(e, "ada", "pw"),
                                      [](const std::string& t) { return std::vector<std::string>{t}; });
         }},
    };
}

// A record every decoder accepts, with `extra` as a member none of them reads.
std::string record_with(const std::string& extra) {
    return R"({"question":"q","answer":"a","skill_name":"Algebra","progression":0.5,"recorded_at":"t",)"
           R"("first_name":"Ada","last_name":"L","username":"ada","jwt_token":"j","user_id":"u","valid":true,"x":)" +
           extra + "}";
}

bool names_only(const decoder& d) {
    return d.path == std::string("/modules") || d.path == std::string("/students/skills/history");
}

std::string body_for(const decoder& d, const std::string& extra) {
    // Name lists hold strings only, so the hostile value stands in the list itself.
    if (names_only(d)) return R"(["Algebra",)" + extra + "]";
    return d.list ? "[" + record_with(extra) + "]" : record_with(extra);
}

std::string nested(std::size_t levels, bool objects) {
    std::string out;
    out.reserve(levels * 6);
    for (std::size_t i = 0; i < levels; ++i) out += objects ? R"({"x":)" : "[";
    out += "1";
    for (std::size_t i = 0; i < levels; ++i) out += objects ? "}" : "]";
    return out;
}

class HostileAnswers : public ::testing::Test {
  protected:
    test::certificates m_certs;
    test::fake_service m_service{m_certs};
    endpoints m_endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file};

    // Answers `d`'s request with `answer`, calls it, and checks what every call must hold.
    outcome run(const decoder& d, const reply& answer) {
        m_service.on(d.method, d.path, answer);
        outcome out = d.call(m_endpoints);
        if (out.ok) {
            for (const auto& t : out.texts) EXPECT_TRUE(base::is_utf8(t)) << d.name;
        } else {
            EXPECT_FALSE(out.error.empty()) << d.name;
            EXPECT_TRUE(base::is_utf8(out.error)) << d.name;
            // However large the answer, an error quotes only a bounded part of it.
            EXPECT_LT(out.error.size(), max_quoted_body + 1024) << d.name;
        }
        return out;
    }
};

TEST_F(HostileAnswers, NestingDeeperThanTheBoundIsAParseErrorInEveryDecoder) {
    for (bool objects : {true, false}) {
        const std::string deep = nested(100'000, objects);
        for (const auto& d : decoders()) {
            SCOPED_TRACE(std::string(d.name) + (objects ? " (objects)" : " (arrays)"));
            auto out = run(d, reply{.body = body_for(d, deep)});
            if (d.path == std::string("/accounts/login")) {
                // The login answer is the token as text; nothing parses it.
                EXPECT_TRUE(out.ok) << out.error;
                continue;
            }
            ASSERT_FALSE(out.ok);
            EXPECT_NE(out.error.find("nesting deeper than 64 levels"), std::string::npos) << out.error.substr(0, 300);
        }
    }
}

TEST_F(HostileAnswers, NestingWithinTheBoundIsStillRead) {
    // A list and its record take two levels; the unread member fills the rest up to the bound of 64.
    const std::string deep = nested(62, false);
    for (const auto& d : decoders()) {
        if (names_only(d)) continue;
        SCOPED_TRACE(d.name);
        auto out = run(d, reply{.body = body_for(d, deep)});
        EXPECT_TRUE(out.ok) << out.error.substr(0, 300);
    }
}

TEST_F(HostileAnswers, AnswersPastTheSizeBoundFailClearlyWithOrWithoutADeclaredLength) {
    const std::string huge = "[" + std::string(max_body_size, ' ') + "]";
    for (ending end : {ending::complete, ending::chunked}) {
        for (const auto& d : decoders()) {
            SCOPED_TRACE(d.name);
            auto out = run(d, reply{.body = huge, .end = end});
            ASSERT_FALSE(out.ok);
            EXPECT_NE(out.error.find(body_too_large), std::string::npos) << out.error;
        }
    }
}

TEST_F(HostileAnswers, AHeaderLineThatLooksLikeAStatusLineChangesNothing) {
    for (const auto& d : decoders()) {
        SCOPED_TRACE(d.name);
        auto body = body_for(d, "1");
        if (names_only(d)) body = R"(["Algebra"])";
        auto out = run(d, reply{.body = body,
                                .headers = {{"HTTP/1.1 500 Internal Server Error", "x"},
                                            {"HTTP/1.1 9999999999999999999999999999", "y"}}});
        EXPECT_TRUE(out.ok) << out.error;
    }
}

TEST_F(HostileAnswers, ACharsetThatIsUtf8UnderAnotherNameStillYieldsWellFormedText) {
    // A stray byte inside a string: raw-decoded answers refuse it, text-decoded ones replace it. The reader's
    // error quotes the string it was reading, which must come out short and well-formed too.
    for (const std::string& text : {std::string("bad \xFF byte"), std::string(1'000'000, 'a') + "\xFF"}) {
        for (const auto& d : decoders()) {
            SCOPED_TRACE(d.name);
            auto body = body_for(d, "\"" + text + "\"");
            if (d.path == std::string("/accounts/login")) body = "refresh \xFF\xFE token";
            run(d, reply{.body = body, .content_type = "application/json; charset=ISO-10646/UTF8/"});
        }
    }
    m_service.on("POST", "/accounts/login",
                 reply{.body = "refresh \xFF token", .content_type = "text/plain; charset=ISO-10646/UTF8/"});
    auto token = get_refresh_token(m_endpoints, "ada", "pw");
    ASSERT_THAT(token, HasValue());
    EXPECT_EQ(*token, "refresh \xEF\xBF\xBD token");
}

}  // namespace
}  // namespace quorvix::services

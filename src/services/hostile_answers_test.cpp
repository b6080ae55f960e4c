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

#include <algorithm>
#include <functional>
#include <iterator>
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

// The texts a decoded value holds, each of which must be well-formed UTF-8.
std::vector<std::string> texts_of(const std::string& text) { return {text}; }
std::vector<std::string> texts_of(const structs::QuestionPair& p) { return {p.question, p.answer}; }
std::vector<std::string> texts_of(const structs::SkillProgression& p) { return {p.skill_name}; }
std::vector<std::string> texts_of(const structs::SkillProgressionWithDate& p) { return {p.skill_name, p.recorded_at}; }
std::vector<std::string> texts_of(const structs::Info& i) { return {i.first_name, i.last_name, i.username}; }
template <class T>
std::vector<std::string> texts_of(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) std::ranges::copy(texts_of(item), std::back_inserter(out));
    return out;
}

template <class T, class E>
outcome from(const std::expected<T, E>& r) {
    if (!r) return {false, test::error_text(r.error()), {}};
    return {true, "", texts_of(*r)};
}

// What a decoder's answer is: a list of records, one record, a list of names (strings only), or text that nothing
// parses (the login answer, which is the refresh token).
enum class shape { list, record, names, text };

// One decoder: where its answer comes from, the shape of that answer, and the call.
struct decoder {
    const char* name;
    const char* method;
    const char* path;
    shape answer;
    std::function<outcome(const endpoints&)> call;
};

std::vector<decoder> decoders() {
    const std::string token = "tok.en";
    return {
        {"topics", "GET", "/modules", shape::names, [=](const endpoints& e) { return from(get_topics(e, token)); }},
        {"questions", "GET", "/generate/Algebra", shape::list,
         [=](const endpoints& e) { return from(generate_questions(e, token, "Algebra", 1, false)); }},
        {"progression", "GET", "/students/skills/", shape::list,
         [=](const endpoints& e) { return from(get_progression(e, token)); }},
        {"historical skills", "GET", "/students/skills/history", shape::names,
         [=](const endpoints& e) { return from(get_historical_skills(e, token)); }},
        {"skill history", "GET", "/students/skills/Algebra/history", shape::list,
         [=](const endpoints& e) { return from(get_skill_history(e, token, "Algebra")); }},
        {"account", "GET", "/accounts/fetch", shape::record,
         [=](const endpoints& e) { return from(get_account_info(e, token)); }},
        {"token exchange", "POST", "/accounts/validate", shape::record,
         [](const endpoints& e) { return from(get_jwt_token(e, "refresh")); }},
        {"login", "POST", "/accounts/login", shape::text,
         [](const endpoints& e) { return from(get_refresh_token(e, "ada", "pw")); }},
    };
}

// A record every decoder accepts, with `extra` as a member none of them reads.
std::string record_with(const std::string& extra) {
    return R"({"question":"q","answer":"a","skill_name":"Algebra","progression":0.5,"recorded_at":"t",)"
           R"("first_name":"Ada","last_name":"L","username":"ada","jwt_token":"j","user_id":"u","valid":true,"x":)" +
           extra + "}";
}

std::string body_for(const decoder& d, const std::string& extra) {
    // Name lists hold strings only, so the hostile value stands in the list itself.
    if (d.answer == shape::names) return R"(["Algebra",)" + extra + "]";
    return d.answer == shape::list ? "[" + record_with(extra) + "]" : record_with(extra);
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
            if (d.answer == shape::text) {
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
        if (d.answer == shape::names) continue;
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
        if (d.answer == shape::names) body = R"(["Algebra"])";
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
            if (d.answer == shape::text) body = "refresh \xFF\xFE token";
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

/*
 * Drives send() over real TLS connections against local test servers, and checks the pure helpers
 * quoted_body, status_text and encode_segment directly. A typical test scripts a reply for a
 * method and path, builds a request with get(), sends it, then compares both the result and what
 * the service recorded. Failures are expected in two shapes: an unexpected value with
 * failure::send when no response head arrived, and response::body_error when the head came but the
 * body did not arrive whole.
 */
#include "services/http.hpp"

#include "base/utf8.hpp"
#include "services/http_response.hpp"
#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"
#include "support/silent_listener.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvix::services {
namespace {

using test::ending;
using namespace test::matchers;
using test::reply;
using ::testing::Eq;

// GoogleTest builds a new fixture for each test, so the service starts with no recorded requests
// and a test may expect exactly one.
class HttpSend : public ::testing::Test {
  protected:
    // Declared before m_service, which is constructed from it; members are initialised in
    // declaration order, so swapping the two would hand over an unbuilt object.
    test::certificates m_certs;
    test::fake_service m_service{m_certs};

    // The path is appended as it stands, so a caller writes any query and escapes itself. ca_file
    // names the test authority, because an empty one would mean the system trust store. Tests
    // adjust the other fields on the returned copy.
    [[nodiscard]] request get(const std::string& path) const {
        request req;
        req.url = m_service.base_url() + path;
        req.ca_file = m_certs.ca_file;
        return req;
    }
};

TEST_F(HttpSend, SendsBearerAndJsonBodyWithAcceptAllAndNoUserAgent) {
    m_service.on("POST", "/things", reply{.status = 201, .body = R"({"ok":true})"});
    // The query is already escaped: it must arrive as "%20", neither decoded to a space nor
    // escaped a second time to "%2520".
    auto req = get("/things?x=1&y=%20");
    req.method = "POST";
    req.bearer = "tok en";
    req.json_body = R"({"a":"b"})";

    auto res = send(req);

    ASSERT_THAT(res, HasValue());
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"ok":true})");
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/things?x=1&y=%20");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Compared with nullopt because the header must be absent, which is different from being sent
    // with an empty value.
    EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(seen[0].body, R"({"a":"b"})");
}

TEST_F(HttpSend, SendsPatchWithItsBody) {
    // A 204 answer has no body, so the request must complete as soon as the head has ended.
    m_service.on("PATCH", "/p", reply{.status = 204, .content_type = ""});
    auto req = get("/p");
    req.method = "PATCH";
    req.json_body = "{}";

    auto res = send(req);

    ASSERT_THAT(res, HasValue());
    EXPECT_EQ(res->status, 204);
    auto seen = m_service.requests_to("PATCH", "/p");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "{}");
}

TEST_F(HttpSend, GetWithoutBearerHasNoAuthorizationOrContentType) {
    m_service.on("GET", "/plain", reply{.body = "x"});

    auto res = send(get("/plain"));

    ASSERT_THAT(res, HasValue());
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[0].header("User-Agent"), std::nullopt);
}

TEST_F(HttpSend, FollowsRedirectsAndReportsTheFinalAnswer) {
    // A 302 with a Location is not a final head, so head_reader stays open and the next status
    // line clears what it had gathered. The status and the charset checked below can therefore
    // only come from the answer at /new.
    m_service.on("GET", "/old", reply{.status = 302, .content_type = "", .headers = {{"Location", "/new"}}});
    m_service.on("GET", "/new", reply{.status = 200, .body = "moved", .content_type = "text/plain; charset=utf-8"});

    auto res = send(get("/old"));

    ASSERT_THAT(res, HasValue());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "moved");
    EXPECT_EQ(res->charset, "utf-8");
    EXPECT_EQ(m_service.requests_to("GET", "/new").size(), 1u);
}

// Once a head has arrived send() returns a value whatever the status, and judging the code is left
// to the caller.
TEST_F(HttpSend, ErrorStatusIsAnAnswerNotAFailure) {
    m_service.on("GET", "/missing", reply{.status = 404, .body = "nope", .content_type = "text/plain"});

    auto res = send(get("/missing"));

    ASSERT_THAT(res, HasValue());
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "nope");
    EXPECT_FALSE(res->body_error.has_value());
}

TEST_F(HttpSend, DecodesTextInTheNamedCharset) {
    struct decoding_case {
        const char* content_type;
        std::string body;
        std::string charset;
        std::string text;
    };
    // Each row gives the Content-Type, the bytes sent, the charset name expected back and the
    // decoded text. The name keeps its spelling and loses only its quotes. In ISO-8859-1 the byte
    // E9 is "é", which becomes C3 A9 in UTF-8; in us-ascii the same byte is invalid, so it turns
    // into EF BF BD and decoding resumes at "z". The surrogate ED A0 80 gives three replacements,
    // because A0 may not follow ED and each byte is then bad by itself.
    const decoding_case cases[] = {
        {"text/plain", "caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},
        {"text/plain;charset=\"latin1\"", "\xE0 la", "latin1", "\xC3\xA0 la"},
        {"text/plain; charset=us-ascii", "a\xE9z", "us-ascii", "a\xEF\xBF\xBDz"},
        // Malformed UTF-8: a stray byte, a truncated sequence, a surrogate; each maximal bad part becomes one U+FFFD.
        {"text/plain; charset=utf-8",
         "a\xFF"
         "b",
         "utf-8",
         "a\xEF\xBF\xBD"
         "b"},
        {"application/json", "x\xE2\x82", "", "x\xEF\xBF\xBD"},
        {"text/plain", "\xED\xA0\x80!", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
        // A charset nobody knows falls back to UTF-8.
        {"text/plain; charset=x-unheard-of", "\xC3\xA9\xFF", "x-unheard-of", "\xC3\xA9\xEF\xBF\xBD"},
        // Other names of UTF-8 that iconv knows are checked like UTF-8 itself.
        {"text/plain; charset=ISO-10646/UTF8/", "a\xFF\xC3\xA9", "ISO-10646/UTF8/", "a\xEF\xBF\xBD\xC3\xA9"},
        {"text/plain; charset=UTF8//IGNORE", "\xED\xA0\x80z", "UTF8//IGNORE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        // Each round registers the same path again, so the loop relies on the latest reply being
        // the one served.
        m_service.on("GET", "/text", reply{.body = c.body, .content_type = c.content_type});

        auto res = send(get("/text"));

        ASSERT_THAT(res, HasValue());
        // The body stays as received, malformed bytes included; only text() converts.
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->charset, c.charset);
        EXPECT_EQ(res->text(), c.text);
        EXPECT_TRUE(base::is_utf8(res->text()));
    }
}

TEST_F(HttpSend, TheStatusIsLibcurlsReadingOfTheStatusLineNotAHeaderThatLooksLikeOne) {
    for (const char* trick :
         {"HTTP/1.1 500 Internal Server Error", "HTTP/1.1 99999999999999999999999999999 x", "HTTP/2 404"}) {
        SCOPED_TRACE(trick);
        // The trick is sent as a header name, giving a line such as "HTTP/2 404: 1". Its part
        // before the colon is neither "content-type" nor "location", so head_reader passes over
        // it. The second trick holds a number too large for a long, which would matter if the code
        // were parsed from such lines.
        m_service.on("GET", "/trick",
                     reply{.body = "fine",
                           .content_type = "text/plain; charset=utf-8",
                           .headers = {{trick, "1"}, {"X-After", "2"}}});

        auto res = send(get("/trick"));

        ASSERT_THAT(res, HasValue());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "fine");
        EXPECT_EQ(res->charset, "utf-8");
    }
}

TEST_F(HttpSend, AnswersLargerThanTheBoundFailWithAClearErrorWhetherOrNotTheirLengthIsAnnounced) {
    // One byte past the bound, 16,777,217 in all, is the smallest body that must be refused.
    const std::string huge(max_body_size + 1, 'x');
    for (ending end : {ending::complete, ending::chunked}) {
        m_service.on("GET", "/huge", reply{.body = huge, .content_type = "text/plain", .end = end});

        auto res = send(get("/huge"));

        // The refusal may surface as a body error or as a failed send, and both must carry the
        // same text. A missing error becomes an empty string, which fails the comparison.
        std::string error = res ? res->body_error.value_or("") : res.error().message;
        EXPECT_EQ(error, body_too_large);
        if (res) {
            EXPECT_LE(res->body.size(), max_body_size);
        }
    }
    // Exactly at the bound is still an answer.
    m_service.on("GET", "/full", reply{.body = std::string(max_body_size, 'y'), .end = ending::chunked});
    // body_reader refuses a piece only when it is larger than the room left, so one that fills the
    // buffer to the last byte still fits.
    auto full = send(get("/full"));
    ASSERT_THAT(full, HasValue());
    // The streamed dereference is evaluated only if the expectation fails, and then the optional
    // holds a value.
    EXPECT_FALSE(full->body_error.has_value()) << *full->body_error;
    EXPECT_EQ(full->body.size(), max_body_size);
}

TEST(HttpLimits, AServiceThatNeverCompletesTheConnectionMeetsTheConnectLimit) {
    test::silent_listener stalled;
    request req;
    req.url = stalled.base_url() + "/";
    // Shortened from the default of 30 seconds to keep the test quick; one second also covers the
    // singular "1 second" in the message.
    req.connect_limit = std::chrono::seconds(1);

    auto res = send(req);

    ASSERT_THAT(res, HasError());
    EXPECT_EQ(res.error().stage, failure::send);
    EXPECT_EQ(res.error().message, "the service did not complete the connection within 1 second");
}

TEST_F(HttpSend, AServiceTooSlowForTheStallOrTotalLimitIsASendFailure) {
    struct slow_case {
        const char* name;
        std::chrono::seconds delay;
        std::optional<std::chrono::milliseconds> request::* limit;  // set to one second
        ::testing::Matcher<const std::string&> message;
    };
    // Each delay lies far beyond the one-second limit under test. In the second row the stall
    // limit keeps its default of 60 seconds, longer than the 30-second delay, so it cannot strike
    // before the total limit does.
    const slow_case cases[] = {
        {"stops sending", std::chrono::minutes(5), &request::stall_limit,
         Eq("the service sent nothing for 1 second, so the request was abandoned")},
        // libcurl says "timed out" or "timeout" depending on the phase the limit struck in.
        {"too slow in all", std::chrono::seconds(30), &request::timeout, HasSubstr("time")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.on("GET", "/slow", reply{.body = "late", .delay = c.delay});
        auto req = get("/slow");
        // The pointer to member picks which limit this round shortens; the other keeps its default
        // from the request.
        req.*c.limit = std::chrono::seconds(1);

        auto res = send(req);

        ASSERT_THAT(res, HasError());
        EXPECT_EQ(res.error().stage, failure::send);
        EXPECT_THAT(res.error().message, c.message);
    }
}

TEST(ResponseText, ErrorQuotesAreCutAtACharacterBoundaryAndMarked) {
    EXPECT_EQ(quoted_body("short"), "short");
    EXPECT_EQ(quoted_body(std::string(max_quoted_body, 'a')), std::string(max_quoted_body, 'a'));
    // "é" straddles the bound: it is left out whole.
    std::string text = std::string(max_quoted_body - 1, 'a') + "\xC3\xA9" + std::string(50'000, 'b');
    // The text is 4095 + 2 + 50,000 = 54,097 bytes. The cut would fall at index 4096, on the
    // continuation byte A9, so boundary_before steps back to 4095 and both bytes of the character
    // go.
    auto quoted = quoted_body(text);
    EXPECT_EQ(quoted, std::string(max_quoted_body - 1, 'a') + " [\xE2\x80\xA6 cut: 54097 bytes in all]");
}

TEST_F(HttpSend, BodyThatBreaksOffAfterTheHeadIsABodyError) {
    m_service.on("GET", "/cut", reply{.body = std::string(4000, 'x'), .end = ending::mid_body});

    auto res = send(get("/cut"));

    ASSERT_THAT(res, HasValue());
    EXPECT_EQ(res->status, 200);
    // Asserted rather than expected, since the next line dereferences the optional.
    ASSERT_TRUE(res->body_error.has_value());
    EXPECT_FALSE(res->body_error->empty());
}

TEST_F(HttpSend, ConnectionClosedWithoutAnswerIsASendFailure) {
    m_service.on("GET", "/silent", reply{.end = ending::no_answer});

    auto res = send(get("/silent"));

    ASSERT_THAT(res, HasError());
    EXPECT_EQ(res.error().stage, failure::send);
    EXPECT_FALSE(res.error().message.empty());
}

TEST_F(HttpSend, CertificateFromAnotherAuthorityIsRefused) {
    test::certificates other;
    m_service.on("GET", "/x", reply{.body = "secret"});
    auto req = get("/x");
    // The service presents a certificate from m_certs while the request trusts only the other
    // authority. The handshake fails before any HTTP is sent, which is why the service must have
    // recorded nothing.
    req.ca_file = other.ca_file;

    auto res = send(req);

    ASSERT_THAT(res, HasError());
    EXPECT_EQ(res.error().stage, failure::send);
    EXPECT_TRUE(m_service.requests().empty());
}

// A line break would end the Authorization header and make the rest a header of its own. The
// request must fail before it reaches the service, so no reply is registered for the path.
TEST_F(HttpSend, BearerWithALineBreakIsNeverSent) {
    auto req = get("/x");
    req.bearer = "abc\r\nX-Injected: 1";

    auto res = send(req);

    ASSERT_THAT(res, HasError());
    EXPECT_EQ(res.error().stage, failure::send);
    EXPECT_TRUE(m_service.requests().empty());
}

TEST(HttpSendWithoutServer, NothingListeningIsASendFailure) {
    // A port that was just free: bind, read the number, close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // bind does not write the chosen port back, so it has to be asked for; it comes in network
    // byte order, hence ntohs below.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    request req;
    req.url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    auto res = send(req);

    ASSERT_THAT(res, HasError());
    EXPECT_EQ(res.error().stage, failure::send);
    EXPECT_FALSE(res.error().message.empty());
}

TEST(StatusText, GivesCodeAndReasonPhrase) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(201), "201 Created");
    EXPECT_EQ(status_text(409), "409 Conflict");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // 599 has no standard reason phrase, so it shows the fallback text.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(EncodeSegment, KeepsUnreservedAndEscapesEveryOtherByte) {
    EXPECT_EQ(encode_segment("Aa0-._~"), "Aa0-._~");
    // Left bare, "/" would split the segment, while "?" and "#" would start a query or a fragment.
    // "%" is escaped too, so a name that already looks escaped is still taken literally.
    EXPECT_EQ(encode_segment("linear equations/2?#%"), "linear%20equations%2F2%3F%23%25");
    EXPECT_EQ(encode_segment("\xC3\xA7"), "%C3%A7");
}

}  // namespace
}  // namespace quorvix::services

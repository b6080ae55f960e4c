#include "services/account.hpp"

#include "support/certificates.hpp"
#include "support/expected.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace quorvix::services {
namespace {

using test::ErrorStartsWith;
using test::HasError;
using test::HasValue;

using json = nlohmann::json;
using test::reply;
namespace fs = std::filesystem;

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
        m_service.on("POST", "/accounts/validate", reply{.status = c.status, .body = c.body});

        auto token = get_jwt_token(m_endpoints, "r");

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
    m_service.on("POST", "/accounts/register", reply{.status = 201, .body = "", .content_type = ""});
    auto created = sign_up(m_endpoints, "Ada", "Lovelace", "ada", "pw");
    ASSERT_THAT(created, HasValue());
    auto seen = m_service.requests_to("POST", "/accounts/register");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(json::parse(seen[0].body),
              (json{{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"username", "ada"}, {"password", "pw"}}));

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
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer  a.b.c");
}

TEST_F(AccountService, AccountFetchWithoutUsernameIsAParseFailure) {
    m_service.on("GET", "/accounts/fetch", reply{.status = 200, .body = R"({"first_name":"Ada","last_name":"L"})"});

    auto info = get_account_info(m_endpoints, "t");

    ASSERT_THAT(info, HasError());
    EXPECT_EQ(info.error().kind, AccountError::Kind::Parse);
    EXPECT_THAT(info, ErrorStartsWith("Parse error: Failed to parse response: "));
}

TEST_F(AccountService, OnlyTheAccountFetchCarriesAnAuthorizationHeader) {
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
        EXPECT_EQ(r.header("Authorization").has_value(), r.path == "/accounts/fetch");
    }
}

class TokenFiles : public ::testing::Test {
  protected:
    test::temp_dir m_root;

    [[nodiscard]] static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

TEST_F(TokenFiles, SetJwtTokenCreatesTheDirectoryAndWritesExactBytesOwnerOnly) {
    auto dir = m_root.path() / "a" / "b";

    auto first = set_jwt_token(dir.string(), "old token that is longer");
    ASSERT_THAT(first, HasValue());
    fs::permissions(dir / "jwt.txt", fs::perms::all);
    auto second = set_jwt_token(dir.string(), " x.y.z\n");

    ASSERT_THAT(second, HasValue());
    EXPECT_EQ(test::read_file(dir / "jwt.txt"), " x.y.z\n");
    EXPECT_EQ(mode_of(dir / "jwt.txt"), 0600u);
    // Nothing but the token file is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TokenFiles, SetJwtTokenReportsFileErrorsWithTheirStep) {
    test::write_file(m_root.path() / "plain-file", "x");
    auto no_dir = set_jwt_token((m_root.path() / "plain-file" / "dir").string(), "t");
    ASSERT_THAT(no_dir, ErrorStartsWith("File error: Failed to create directory: "));

    // A directory where the file belongs cannot be replaced by it.
    fs::create_directories(m_root.path() / "jwt.txt" / "inside");
    auto blocked = set_jwt_token(m_root.str(), "t");
    ASSERT_THAT(blocked, ErrorStartsWith("File error: Failed to create file for jwt token: "));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root.path()), fs::directory_iterator()), 2);
}

TEST_F(TokenFiles, ExchangedTokenIsDroppedWhenTheRefreshTokenChanged) {
    test::write_file(m_root.path() / "refresh.txt", "r1");

    auto kept = store_exchanged_token(m_root.str(), "r1", "j1");
    ASSERT_THAT(kept, HasValue());
    EXPECT_TRUE(*kept);
    EXPECT_EQ(test::read_file(m_root.path() / "jwt.txt"), "j1");

    test::write_file(m_root.path() / "refresh.txt", "r2");
    auto replaced = store_exchanged_token(m_root.str(), "r1", "j2");
    ASSERT_THAT(replaced, HasValue());
    EXPECT_FALSE(*replaced);
    EXPECT_EQ(test::read_file(m_root.path() / "jwt.txt"), "j1");

    fs::remove(m_root.path() / "refresh.txt");
    fs::remove(m_root.path() / "jwt.txt");
    auto signed_out = store_exchanged_token(m_root.str(), "r1", "j3");
    ASSERT_THAT(signed_out, HasValue());
    EXPECT_FALSE(*signed_out);
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));
}

TEST_F(TokenFiles, TokenFilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((m_root.path() / "refresh.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((m_root.path() / "jwt.txt").c_str(), 0600), 0);
    struct reads {
        std::string refresh;
        bool jwt_opened = false;
        std::string jwt;
    };
    auto answered = std::make_shared<std::promise<reads>>();
    std::thread([answered, dir = m_root.str()] {
        auto refresh = read_refresh_token(dir);
        auto jwt = read_jwt_token(dir);
        answered->set_value({refresh ? "read" : refresh.error(), jwt.opened, jwt.content ? "read" : jwt.content.error()});
    }).detach();
    auto result = answered->get_future();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Writers that come and go release a reader stuck in open(), so the thread ends before the files go.
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            for (const char* name : {"refresh.txt", "jwt.txt"}) {
                int fd = ::open((m_root.path() / name).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        FAIL() << "reading a token file waited for a writer";
    }
    auto r = result.get();
    EXPECT_EQ(r.refresh, not_a_regular_file);
    EXPECT_TRUE(r.jwt_opened);
    EXPECT_EQ(r.jwt, not_a_regular_file);
}

TEST_F(TokenFiles, RemoveTokenFilesTriesBothAndCountsMissingAsRemoved) {
    EXPECT_THAT(remove_token_files(m_root.str()), HasValue());

    test::write_file(m_root.path() / "jwt.txt", "j");
    EXPECT_THAT(remove_token_files(m_root.str()), HasValue());
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));

    // A refresh.txt that cannot be deleted does not keep jwt.txt alive.
    fs::create_directories(m_root.path() / "refresh.txt" / "inside");
    test::write_file(m_root.path() / "jwt.txt", "j");
    auto blocked = remove_token_files(m_root.str());
    ASSERT_THAT(blocked, HasError());
    EXPECT_EQ(blocked.error(), std::generic_category().message(EISDIR));
    EXPECT_FALSE(fs::exists(m_root.path() / "jwt.txt"));
}

}  // namespace
}  // namespace quorvix::services

// Clients that try to make the server hold on to resources or to guess passwords, against the real
// server over real TLS: slow and silent connections, login guessing, the reviewer's name, odd paths.

#include "test/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::bearer;
using testing::raw_client;
using testing::running_server;
using testing::temp_dir;
using namespace std::chrono_literals;

// Holds 256 bad connections open and checks that one ordinary client is still answered each
// second. The shortened request timeout of 4 seconds lets the test also see the bad connections
// being closed.
TEST(ServerAbuse, SlowAndSilentClientsDoNotStopServiceAndAreCutAtTheDeadline) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) { options.network.request_timeout = 4s; });
    // Logged in before the crowd connects, so the loop below measures plain requests and not
    // password hashing.
    const auto token = server.access_token(server.register_and_login("erin"));

    // 128 connections that finish the handshake and then send their request a byte a second,
    // and 128 that never start the handshake.
    std::vector<std::unique_ptr<raw_client>> slow;
    // Passing `false` to raw_client leaves the TLS handshake out.
    std::vector<std::unique_ptr<raw_client>> silent;
    for (int i = 0; i < 128; ++i) {
        slow.push_back(std::make_unique<raw_client>(server.port()));
        ASSERT_TRUE(slow.back()->connected()) << i;
        silent.push_back(std::make_unique<raw_client>(server.port(), false));
        ASSERT_TRUE(silent.back()->connected()) << i;
    }
    const std::string request = "GET /modules HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    auto client = server.client();
    // Short timeouts turn a stalled server into a failed request within about a second, not a long
    // hang.
    client->set_connection_timeout(1s);
    client->set_read_timeout(1s);
    client->set_write_timeout(1s);
    // Six rounds with a second's sleep in each run past the 4 second deadline. Only six bytes of
    // the slow request are sent by then, so it can never have been complete.
    for (int second = 0; second < 6; ++second) {
        // The result of send is ignored, because in the last rounds the server may already have
        // closed the connection.
        for (auto& c : slow) c->send(request.substr(static_cast<std::size_t>(second), 1));
        // A normal request answers within a second while all of them hang on.
        auto answer = client->Get("/modules", bearer(token));
        ASSERT_TRUE(answer) << "second " << second << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        std::this_thread::sleep_for(1s);
    }
    // Past the request deadline the server has closed both kinds.
    bool closed = false;
    (void)slow.front()->receive(500ms, &closed);
    // One connection of each kind stands for its group.
    EXPECT_TRUE(closed);
    (void)silent.front()->receive(500ms, &closed);
    EXPECT_TRUE(closed);
}

// Fills the allowance of one address with idle connections, sees the next one dropped, and then
// checks that closing them frees the places again.
TEST(ServerAbuse, ConnectionsAreLimitedPerAddress) {
    temp_dir dir;
    running_server server(dir.path(), 7,
                          [](server_options& options) { options.network.max_connections_per_address = 4; });
    std::vector<std::unique_ptr<raw_client>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<raw_client>(server.port(), false));
    // The fifth is closed at once, without an answer.
    raw_client fifth(server.port(), false);
    bool closed = false;
    // An empty text together with `closed` tells a dropped connection from one that is merely
    // silent until the 2 seconds run out.
    EXPECT_EQ(fifth.receive(2s, &closed), "");
    EXPECT_TRUE(closed);
    held.clear();
    // The server learns of the closed connections in its own time, so it gets a moment to free
    // their places.
    std::this_thread::sleep_for(200ms);
    // A 401 is enough here: the request has no token, but it was accepted and answered.
    EXPECT_EQ(server.client()->Get("/modules")->status, 401);
}

// Uses up the failed attempts for one name, then moves the server's clock by hand to see the wait
// shrink and end.
TEST(ServerAbuse, LoginGuessingIsLimitedPerUserNameAndAddress) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        // The address limit of 100 is far out of reach, so the refusals below can come only from
        // the limit per name.
        options.logins = {.per_user = 3, .per_address = 100, .window_seconds = 60, .delay = 1s};
    });
    (void)server.register_and_login("fay");  // a successful login uses up nothing
    auto client = server.client();
    const auto login = [&](const std::string& name, const std::string& password) {
        return client->Post("/accounts/login", json{{"username", name}, {"password", password}}.dump(),
                            "application/json");
    };
    // The three wrong guesses fill the allowance of 3; each is still answered as an ordinary wrong
    // password.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("fay", "guess" + std::to_string(i))->status, 401);
    // Even the right password waits now, or guessing could go on.
    auto refused = login("fay", "secret-fay");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    // The clock has not moved since the guesses, so the whole window of 60 seconds is left.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "60");
    EXPECT_EQ(json::parse(refused->body)["detail"].is_string(), true);

    server.advance_clock(30);
    // Half the window has passed, leaving 60 - 30. The refused attempts are not counted
    // themselves, or the wait would not end on time.
    EXPECT_EQ(login("fay", "secret-fay")->get_header_value("Retry-After"), "30");
    server.advance_clock(30);
    // At exactly 60 seconds the old stamps leave the window, and the right password works at once.
    EXPECT_EQ(login("fay", "secret-fay")->status, 200);
}

// Builds the request as raw text for clients that send without waiting for the answer.
// "Connection: close" makes the server end the connection after its answer, so receive has a clear
// end to read to.
std::string login_request(const std::string& name, const std::string& password) {
    const auto body = json{{"username", name}, {"password", password}}.dump();
    return "POST /accounts/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Logins at the real scrypt cost, so that a few of them keep both hashing threads busy for a while.
void real_cost(server_options& options) { options.cost = {.log_n = 15, .r = 8, .p = 1}; }

// Sends more logins at once than can be hashed or queued, and expects the surplus to be turned
// away with a time to retry.
TEST(ServerAbuse, LoginsPastTheQueueGet503WithRetryAfter) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        real_cost(options);
        // With two hashing threads and two places in the queue, about four of the six requests can
        // be taken.
        options.login_queue = 2;
    });
    // Handshakes first, so that the six requests arrive within one hash of each other.
    std::vector<std::unique_ptr<raw_client>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<raw_client>(server.port()));
    for (auto& c : clients) ASSERT_TRUE(c->send(login_request("nobody", "x")));
    int busy = 0;
    int answered = 0;
    for (auto& c : clients) {
        // The wait is generous because a taken login may first sit behind others, each at full
        // scrypt cost.
        const auto answer = c->receive(30s);
        if (answer.starts_with("HTTP/1.1 503")) {
            ++busy;
            EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
        } else if (answer.starts_with("HTTP/1.1 401")) {
            ++answered;
        } else {
            ADD_FAILURE() << answer;
        }
    }
    // How many are taken depends on timing, so the bounds are loose: the two threads answer at
    // least two, and at least one finds the queue full.
    EXPECT_GE(answered, 2);
    EXPECT_GE(busy, 1);
    // No request may be lost or answered in a third way.
    EXPECT_EQ(busy + answered, 6);
}

// A login that waits in the queue must be dropped when its client has gone, without being counted
// as a failed attempt.
TEST(ServerAbuse, ALoginWhoseClientLeftWhileQueuedIsNeverTried) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        real_cost(options);
        // One failure is enough to block a name, which makes a single counted attempt visible. A
        // per_address of 0 turns the delay off, so it cannot disturb the order.
        options.logins = {.per_user = 1, .per_address = 0, .window_seconds = 300};
    });
    (void)server.register_and_login("gail");
    // Four slow logins ahead keep both hashing threads busy; then a wrong password for gail whose client
    // hangs up at once. Had it been tried, it would use up gail's one failed attempt.
    std::vector<std::unique_ptr<raw_client>> ahead;
    for (int i = 0; i < 4; ++i) ahead.push_back(std::make_unique<raw_client>(server.port()));
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        // Each has a name of its own, since with a per_user of 1 a second attempt at the same name
        // would get 429 and hash nothing.
        ASSERT_TRUE(ahead[i]->send(login_request("someone" + std::to_string(i), "x")));
    }
    {
        // The inner block ends the client's life right after sending, which closes the connection
        // while the login is still queued.
        raw_client leaving(server.port());
        ASSERT_TRUE(leaving.send(login_request("gail", "wrong")));
    }
    // Waiting for all four answers gives the queue time to reach the abandoned login.
    for (auto& c : ahead) {
        const auto answer = c->receive(30s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    }
    auto client = server.client();
    // Hashing at the real cost may be slow on a loaded machine, so the default timeout is raised.
    client->set_read_timeout(30, 0);
    const auto login = client->Post("/accounts/login", json{{"username", "gail"}, {"password", "secret-gail"}}.dump(),
                                    "application/json");
    ASSERT_TRUE(login);
    // Had the wrong password been tried, this would be 429.
    EXPECT_EQ(login->status, 200);
}

// Shows that the count per address only slows logins down, so one user's guessing cannot lock out
// another at the same address.
TEST(ServerAbuse, ACorrectLoginGetsThroughAFloodOfWrongPasswordsForOtherNamesFromItsAddress) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        // After 20 failures each further login first waits 50 ms, so the 120 guesses below spend
        // about 5 seconds waiting. Each made-up name is tried once and stays well below its own
        // limit of 10.
        options.logins = {.per_user = 10, .per_address = 20, .window_seconds = 300, .delay = 50ms};
    });
    (void)server.register_and_login("gil");
    auto client = server.client();
    const auto login = [&](const std::string& name, const std::string& password) {
        const auto answer = client->Post("/accounts/login", json{{"username", name}, {"password", password}}.dump(),
                                         "application/json");
        // A request that got no answer becomes status 0, which fails the comparison with a
        // readable number.
        return answer ? answer->status : 0;
    };
    // Another user of the same address tries made-up names, far past the address's count: slowed, never refused.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(login("made-up-" + std::to_string(i), "wrong"), 401) << i;
    // This login is delayed as well, but gil's own name has no failures, so it is not refused.
    EXPECT_EQ(login("gil", "secret-gil"), 200);
}

// Fills the allowance for new accounts from one address and checks when it opens again.
TEST(ServerAbuse, RegistrationsAreLimitedPerAddress) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        // A limit of 3 in an hour keeps the number of real registrations small.
        options.registrations = {.per_address = 3, .window_seconds = 3600};
    });
    auto client = server.client();
    const auto sign_up = [&](const std::string& name, const std::string& password = "password1") {
        return client->Post(
            "/accounts/register",
            json{{"first_name", "F"}, {"last_name", "L"}, {"username", name}, {"password", password}}.dump(),
            "application/json");
    };
    // Refused requests use up nothing.
    EXPECT_EQ(sign_up("u0", "short")->status, 400);
    // Had the refused "u0" been counted, the third of these would already fail.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(sign_up("u" + std::to_string(i))->status, 201) << i;
    auto refused = sign_up("u4");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429);
    // The clock has stood still since the first registration, so the wait is the full window.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "3600");
    EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
    server.advance_clock(3600);
    // The same name succeeds now, so the refused request had not created the account.
    EXPECT_EQ(sign_up("u4")->status, 201);
}

// The comparison ignores case, and the refusal must come from the route itself, whatever the other
// fields hold.
TEST(ServerAbuse, TheReviewerNameCannotBeRegisteredThroughTheApiInAnySpelling) {
    temp_dir dir;
    running_server server(dir.path());
    auto client = server.client();
    const auto account = [](const std::string& name) {
        return json{{"first_name", "R"}, {"last_name", "S"}, {"username", name}, {"password", "password"}}.dump();
    };
    for (const std::string name : {"tamsel", "Tamsel", "TAMSEL"}) {
        auto refused = client->Post("/accounts/register", account(name), "application/json");
        ASSERT_TRUE(refused);
        // 403 and not 400, because the name is well formed but not open to anyone.
        EXPECT_EQ(refused->status, 403) << name;
        EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
    }
    // The rule matches the whole name, so a longer name that begins with it is an ordinary one.
    EXPECT_EQ(client->Post("/accounts/register", account("tamsel2"), "application/json")->status, 201);
}

// Sends requests that are too large or malformed and checks the status line of each answer.
// Several of them are never completed, so an answer shows that the server decided before reading
// to the end.
TEST(ServerAbuse, RequestsTheServerWillNotHoldAreRefusedEarly) {
    temp_dir dir;
    running_server server(dir.path());
    const auto status_of = [&](const std::string& head, const std::string& body = "") {
        // Each request gets a new connection, as the server may close the old one after a refusal.
        raw_client c(server.port());
        c.send(head);
        c.send(body);
        const auto answer = c.receive(3s);
        // Keeps the status line. With no answer at all the result is empty, which fails the
        // comparison and shows what came.
        return answer.substr(0, answer.find("\r\n"));
    };
    EXPECT_EQ(status_of("POST /accounts/login HTTP/1.1\r\nHost: x\r\nContent-Encoding: br\r\nContent-Length: 4\r\n\r\n",
                        "abcd"),
              "HTTP/1.1 415 Unsupported Media Type");
    // Announces 512 MiB and sends no body, so the refusal rests on the header alone.
    EXPECT_EQ(status_of("POST /accounts/login HTTP/1.1\r\nHost: x\r\nContent-Length: 536870912\r\n\r\n"),
              "HTTP/1.1 413 Payload Too Large");
    // A hundred tiny fields go over the limit by their number, while the single long field after
    // them does so by its size.
    std::string fields;
    for (int i = 0; i < 100; ++i) fields += "X-F" + std::to_string(i) + ": 1\r\n";
    EXPECT_EQ(status_of("GET /modules HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n"),
              "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(status_of("GET /modules HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"),
              "HTTP/1.1 431 Request Header Fields Too Large");
    // A chunked body is counted as it arrives.
    std::string chunks;
    // Chunk sizes are hexadecimal, so "400" means 1024 bytes and the 80 chunks carry 80 KiB. No
    // final empty chunk follows, so the limit has to act while the body is still arriving.
    for (int i = 0; i < 80; ++i) chunks += "400\r\n" + std::string(1024, ' ') + "\r\n";
    EXPECT_EQ(status_of("POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunks),
              "HTTP/1.1 413 Payload Too Large");
    // A small chunked body is read like any other.
    EXPECT_EQ(status_of("POST /accounts/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                        "2\r\n{}\r\n0\r\n\r\n"),
              "HTTP/1.1 400 Bad Request");
    // Without a valid request line there is no route to choose, and the answer must still be a
    // proper 400.
    EXPECT_EQ(status_of("NOT A REQUEST\r\n\r\n"), "HTTP/1.1 400 Bad Request");
}

// Tries paths with too few, too many, empty and encoded segments. Each must be answered with a
// status, not a dropped connection.
TEST(ServerAbuse, AnyNumberOfPathSegmentsIsRoutedSafely) {
    temp_dir dir;
    running_server server(dir.path());
    // A valid token is sent along so that a 401 cannot hide how the path was routed.
    const auto token = server.access_token(server.register_and_login("gus"));
    auto client = server.client();
    for (const std::string path :
         {"/", "/students", "/students%2Fskills", "/students%2Fskills/", "/students/skills/a/b/c",
          "/students/skills/a/history/x", "/accounts", "/accounts/login/x", "/generate", "/generate/",
          "/generate/Ratios/x?amount=1", "//", "/modules/"}) {
        auto answer = client->Get(path, bearer(token));
        ASSERT_TRUE(answer) << path;
        // "/generate/" is the one path here expected to give 400; the others match nothing and
        // give 404.
        EXPECT_EQ(answer->status, path == "/generate/" ? 400 : 404) << path;
    }
    // The properly formed path still works with the same client and token, so the 404s above come
    // from the shape of the paths.
    EXPECT_EQ(client->Get("/students/skills", bearer(token))->status, 200);
}

}  // namespace
}  // namespace quorvix::server

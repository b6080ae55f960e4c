/*
 * Runs a real server inside the test process and logs test users in to it. The constructor binds
 * before it starts the loop's thread, so clients can be made at once, and the destructor stops and
 * joins that thread. A test usually passes the token from register_and_login() to access_token()
 * and that result to bearer(), which builds the header for later requests.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvix::server::testing {

// create() and bind() report failure by throwing here, before the thread exists, so there is no
// running loop to clean up.
running_server::running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed,
                               const std::string& database)
    : m_now(std::make_shared<std::atomic<std::int64_t>>(k_start_time)) {
    server_options options;
    options.data_dir = data_dir;
    options.database = database;
    options.port = 0;
    options.seed = seed;
    // Shares ownership of the counter that advance_clock() changes; being atomic, it can be moved
    // while the server's thread reads it.
    options.clock = [now = m_now] { return now->load(); };
    // Cheap scrypt keeps account-heavy tests quick; the hash format and code path are the same.
    options.cost = {.log_n = 10, .r = 8, .p = 1};
    auto created = server::create(std::move(options));
    if (!created) throw std::runtime_error(created.error());
    m_server = std::move(*created);
    auto port = m_server->bind();
    if (!port) throw std::runtime_error(port.error());
    m_port = *port;
    // The socket is already listening, so requests sent before the loop starts simply wait.
    m_thread = std::thread([this] { (void)m_server->run(); });
}

// The order matters: join() waits for run() to return, and m_server may be destroyed only after
// that.
running_server::~running_server() {
    m_server->stop();
    m_thread.join();
}

// Each call makes a separate client. Certificate checks are on, so a host that the server's
// certificate does not name fails at the handshake.
std::unique_ptr<httplib::SSLClient> running_server::client(const std::string& host) const {
    auto client = std::make_unique<httplib::SSLClient>(host, m_port);
    client->set_ca_cert_path(tls().ca_certificate.c_str());
    client->enable_server_certificate_verification(true);
    // Paths in the tests are written already encoded, exactly as the app sends them.
    client->set_url_encode(false);
    return client;
}

// Throws unless registration answers 201 and login 200, so a test never goes on with an error body
// as its token.
std::string running_server::register_and_login(const std::string& username) const {
    auto http = client();
    const nlohmann::json account = {{"first_name", "First " + username},
                                    {"last_name", "Last"},
                                    {"username", username},
                                    {"password", "secret-" + username}};
    auto registered = http->Post("/accounts/register", account.dump(), "application/json");
    if (!registered || registered->status != 201) throw std::runtime_error("registration failed");
    const nlohmann::json credentials = {{"username", username}, {"password", "secret-" + username}};
    auto login = http->Post("/accounts/login", credentials.dump(), "application/json");
    if (!login || login->status != 200) throw std::runtime_error("login failed");
    return login->body;
}

// An answer that is not JSON or lacks "jwt_token" throws as well, from the JSON library.
std::string running_server::access_token(const std::string& refresh_token) const {
    auto answer =
        client()->Post("/accounts/validate", nlohmann::json{{"token", refresh_token}}.dump(), "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("token exchange failed");
    return nlohmann::json::parse(answer->body).at("jwt_token").get<std::string>();
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// The false turns parse exceptions off; a failed request and an unreadable body both come back as
// a discarded value.
nlohmann::json body_json(const httplib::Result& result) {
    if (!result) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(result->body, nullptr, false);
}

}  // namespace quorvix::server::testing

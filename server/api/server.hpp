#pragma once
// The local services' HTTPS server: accounts and skill progression (the knowledge-tracing
// service) and question generation, on one HTTPS port (127.0.0.1 unless told otherwise).

#include "accounts/login_limit.hpp"
#include "accounts/passwords.hpp"
#include "common/result.hpp"
#include "storage/store.hpp"
#include "transport/https.hpp"
#include "transport/tls.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvix::server {

struct server_options {
    std::filesystem::path data_dir;
    // Empty for the SQLite database in data_dir, else a postgresql:// connection URI.
    std::string database;
    // The most PostgreSQL connections open at once (the request threads use at most 16).
    std::size_t database_connections = k_default_database_connections;
    std::string listen_address = "127.0.0.1";
    int port = 8443;  // 0 picks a free port
    // A Unix domain socket to listen on instead of the TCP address (https_server::listen_unix); empty: TCP.
    std::filesystem::path unix_socket;
    // A certificate chain and key of the operator's own; empty uses the data directory's local CA.
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
    // The district's access-token signing key (base64url); empty: the database's with a PostgreSQL
    // database, else the data directory's jwt.key.
    std::filesystem::path signing_key_file;
    network_limits network;
    login_limits logins;
    student_bounds bounds;
    // Logins waiting for the password-hashing threads; more get 503 with Retry-After. Registrations
    // hash on a thread of their own, limited per address instead.
    std::size_t login_queue = 256;
    registration_limits registrations;
    request_limits requests;
    // Seeds the question generators; unset draws a seed from the system.
    std::optional<std::uint64_t> seed;
    // Seconds since the Unix epoch; tests replace it to expire tokens.
    std::function<std::int64_t()> clock;
    password_cost cost;
    std::int64_t access_token_lifetime = 15 * 60;
    std::int64_t refresh_token_lifetime = 30 * 24 * 60 * 60;
};

struct service;

class server {
  public:
    // Prepares the data directory (certificates, signing key, database). Fails with a readable text.
    [[nodiscard]] static result<std::unique_ptr<server>> create(server_options options);
    ~server();

    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Binds the listening address and returns the port actually bound (0 on a Unix domain socket). Call once,
    // before run().
    [[nodiscard]] result<int> bind();
    // "ADDR:PORT" as bound (IPv6 in brackets), or the socket's path, after bind().
    [[nodiscard]] const std::string& address() const;
    // Also stop on SIGTERM or SIGINT; see https_server::stop_on_signals.
    void stop_on_signals();
    // Serves requests until stop(); requests in flight finish or are cut within a bound. Blocks the caller.
    [[nodiscard]] bool run();
    // Ends run() from any thread.
    void stop();
    // Answers one request as the HTTPS layer hands it over: `respond` is called once, from a worker thread. For
    // tests and fuzzing; run() need not be running.
    void handle(http_request request, responder respond);
    // Makes an account with the reviewer's rights (no server needs to run).
    [[nodiscard]] result<void> add_reviewer(const std::string& username, const std::string& password);

    [[nodiscard]] const tls_files& tls() const;

  private:
    explicit server(std::unique_ptr<service> state);
    std::unique_ptr<service> m_state;
};

}  // namespace quorvix::server

#pragma once
// The local services' HTTPS server: accounts and skill progression (the knowledge-tracing
// service) and question generation, on one port on 127.0.0.1.

#include "crypto.hpp"
#include "tls.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace quorvix::server {

struct server_options {
    std::filesystem::path data_dir;
    // Empty for the SQLite database in data_dir, else a postgresql:// connection URI.
    std::string database;
    int port = 8443;  // 0 picks a free port
    // Seeds the question generators; unset draws a seed from the system.
    std::optional<std::uint64_t> seed;
    // Seconds since the Unix epoch; tests replace it to expire tokens.
    std::function<std::int64_t()> clock;
    password_cost cost;
    std::int64_t access_token_lifetime = 15 * 60;
    std::int64_t refresh_token_lifetime = 30 * 24 * 60 * 60;
};

class server {
  public:
    // Prepares the data directory (certificates, signing key, database). Fails with a readable text.
    [[nodiscard]] static result<std::unique_ptr<server>> create(server_options options);
    ~server();

    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Binds 127.0.0.1 and returns the port actually bound. Call once, before run().
    [[nodiscard]] result<int> bind();
    // Serves requests until stop(); requests in flight finish before it returns. Blocks the caller.
    [[nodiscard]] bool run();
    // Ends run() from any thread.
    void stop();

    [[nodiscard]] const tls_files& tls() const;

  private:
    struct state;
    explicit server(std::unique_ptr<state> state);
    std::unique_ptr<state> m_state;
};

}  // namespace quorvix::server

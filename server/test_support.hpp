#pragma once
// Shared by the server's tests: temporary directories and a real server on 127.0.0.1, port 0,
// over real TLS, with a clock the test moves by hand.

#include "server.hpp"
#include "support/certificates.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace quorvix::server::testing {

using temp_dir = quorvix::test::temp_dir;

// 2026-12-16T16:00:00Z, a fixed start for the hand-moved clock.
inline constexpr std::int64_t k_start_time = 1797436800;

class running_server {
  public:
    // `database` is empty for SQLite in data_dir, else a postgresql:// URI.
    explicit running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed = 7,
                            const std::string& database = "");
    ~running_server();
    running_server(const running_server&) = delete;
    running_server& operator=(const running_server&) = delete;

    // A client that trusts only the server's own CA and checks the host name.
    [[nodiscard]] std::unique_ptr<httplib::SSLClient> client(const std::string& host = "127.0.0.1") const;
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const tls_files& tls() const { return m_server->tls(); }
    void advance_clock(std::int64_t seconds) { *m_now += seconds; }

    // Registers `username` (password "secret-<username>") and returns its refresh token.
    [[nodiscard]] std::string register_and_login(const std::string& username) const;
    // Exchanges a refresh token for an access token.
    [[nodiscard]] std::string access_token(const std::string& refresh_token) const;

  private:
    std::shared_ptr<std::atomic<std::int64_t>> m_now;
    std::unique_ptr<server> m_server;
    int m_port = 0;
    std::thread m_thread;
};

[[nodiscard]] httplib::Headers bearer(const std::string& token);

// The parsed JSON body, or a discarded value when the body is not JSON.
[[nodiscard]] nlohmann::json body_json(const httplib::Result& result);

}  // namespace quorvix::server::testing

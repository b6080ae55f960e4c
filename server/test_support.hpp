#pragma once
// Shared by the server's tests: temporary directories and a real server on 127.0.0.1, port 0,
// over real TLS, with a clock the test moves by hand.

#include "server.hpp"
#include "support/certificates.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorvix::server::testing {

using temp_dir = quorvix::test::temp_dir;

// 2026-12-16T16:00:00Z, a fixed start for the hand-moved clock.
inline constexpr std::int64_t k_start_time = 1797436800;

class running_server {
  public:
    explicit running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed = 7,
                            const std::function<void(server_options&)>& adjust = {});
    // The same on a PostgreSQL database: `database` is a postgresql:// URI (empty: SQLite in data_dir).
    running_server(const std::filesystem::path& data_dir, std::optional<std::uint64_t> seed,
                   const std::string& database);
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

// A whole file as text, empty when it cannot be read.
[[nodiscard]] std::string read_text(const std::filesystem::path& file);

// A bare client socket to 127.0.0.1 for the abuse tests: optionally through a TLS handshake (the
// server's certificate is not checked), then raw bytes in either direction.
class raw_client {
  public:
    explicit raw_client(int port, bool handshake = true);
    ~raw_client();
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0 && (m_ssl != nullptr || !m_handshake); }
    // Sends all of `bytes`; false once the server has closed or reset the connection.
    bool send(std::string_view bytes);
    // Reads until the server closes the connection or `timeout` passes; `closed` tells which.
    [[nodiscard]] std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr);

  private:
    int m_fd = -1;
    bool m_handshake;
    void* m_context = nullptr;
    void* m_ssl = nullptr;
};

// The parsed JSON body, or a discarded value when the body is not JSON.
[[nodiscard]] nlohmann::json body_json(const httplib::Result& result);

}  // namespace quorvix::server::testing

#pragma once
// A TCP listener on 127.0.0.1 that accepts every connection and never sends or reads a byte: a service that hangs
// before the TLS handshake. Its destructor closes every connection, which ends whatever waits on them.
//
//   quorvix::test::silent_listener stalled;
//   ... start requests to stalled.base_url() ...
//   ASSERT_TRUE(stalled.wait_for_connections(16));

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvix::test {

class silent_listener {
  public:
    // Listens on a port of the system's choosing; throws std::runtime_error when it cannot.
    silent_listener();
    ~silent_listener();
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;

    // "https://127.0.0.1:<port>".
    [[nodiscard]] std::string base_url() const;
    // Blocks until `count` connections have been accepted; false if that has not happened within a minute.
    [[nodiscard]] bool wait_for_connections(std::size_t count) const;

  private:
    int m_listen_fd = -1;
    int m_wake_fd[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_accepted;
    std::vector<int> m_connections;
};

}  // namespace quorvix::test

/*
 * Accepts TCP connections on a loopback port and then neither reads nor writes, so a client
 * connects but its TLS handshake gets no answer. A thread polls the listening socket together with
 * a pipe; the destructor writes to the pipe to end the thread, then closes the held connections.
 */
#include "support/silent_listener.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quorvix::test {

silent_listener::silent_listener() {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below writes the
    // chosen port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen_fd, 128) != 0 || ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wake_fd, O_CLOEXEC) != 0) {
        throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] {
        for (;;) {
            pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fd[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before accepting, so a stop request wins even when a connection is pending.
            if (fds[1].revents != 0) return;
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard lock(m_mutex);
                // Kept open until the destructor, because closing it would end the client's wait.
                m_connections.push_back(fd);
            }
            m_accepted.notify_all();
        }
    });
}

silent_listener::~silent_listener() {
    static_cast<void>(::write(m_wake_fd[1], "x", 1));
    // After the join nothing else adds connections, so the loop below reads the list without the
    // lock.
    m_thread.join();
    for (int fd : m_connections) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    ::close(m_listen_fd);
    ::close(m_wake_fd[0]);
    ::close(m_wake_fd[1]);
}

std::string silent_listener::base_url() const { return "https://127.0.0.1:" + std::to_string(m_port); }

bool silent_listener::wait_for_connections(std::size_t count) const {
    std::unique_lock lock(m_mutex);
    // Counts connections accepted since construction, and gives false if a minute passes first.
    return m_accepted.wait_for(lock, std::chrono::minutes(1), [&] { return m_connections.size() >= count; });
}

}  // namespace quorvix::test

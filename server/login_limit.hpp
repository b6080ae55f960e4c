#pragma once
// Limits login attempts per user name and per client address within a sliding window. An attempt
// counts from the moment it starts (so many at once cannot slip past) and is given back when the
// password was right, so only failed and unfinished attempts use up the allowance.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvix::server {

struct login_limits {
    std::size_t per_user = 10;      // 0: no limit
    std::size_t per_address = 100;  // 0: no limit
    std::int64_t window_seconds = 300;
};

class login_limiter {
  public:
    explicit login_limiter(login_limits limits) : m_limits(limits) {}

    // Counts an attempt at `now` (seconds), or returns the seconds to wait when a limit is reached.
    [[nodiscard]] std::optional<std::int64_t> begin(const std::string& username, const std::string& address,
                                                    std::int64_t now);
    // Gives back an attempt begun at `started` that succeeded.
    void succeeded(const std::string& username, const std::string& address, std::int64_t started);

  private:
    using window = std::deque<std::int64_t>;
    std::optional<std::int64_t> wait_for(std::unordered_map<std::string, window>& map, const std::string& key,
                                         std::size_t limit, std::int64_t now);
    void sweep(std::int64_t now);

    login_limits m_limits;
    std::mutex m_mutex;
    std::unordered_map<std::string, window> m_users;
    std::unordered_map<std::string, window> m_addresses;
};

}  // namespace quorvix::server

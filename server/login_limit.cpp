/*
 * Keeps the start times of recent attempts per user name and per address, and refuses a new one
 * while either list is at its limit. begin records an attempt and succeeded takes it out again, so
 * both need the same name, address and start time. Both hold the mutex throughout; wait_for and
 * sweep rely on that and take no lock themselves.
 */
#include "login_limit.hpp"

#include <algorithm>

namespace quorvix::server {

namespace {

constexpr std::size_t k_sweep_above = 10'000;

// Stops at the first stamp still inside the window, so stamps must be in ascending order. With a
// window of 10, a stamp of 100 is dropped at 110.
void prune(std::deque<std::int64_t>& stamps, std::int64_t now, std::int64_t window) {
    while (!stamps.empty() && stamps.front() + window <= now) stamps.pop_front();
}

void give_back(std::unordered_map<std::string, std::deque<std::int64_t>>& map, const std::string& key,
               std::int64_t started) {
    const auto found = map.find(key);
    if (found == map.end()) return;
    auto& stamps = found->second;
    // The stamp may already have been pruned; then nothing is removed. Equal stamps are
    // interchangeable, so erasing one is enough.
    if (const auto at = std::find(stamps.begin(), stamps.end(), started); at != stamps.end()) stamps.erase(at);
    if (stamps.empty()) map.erase(found);
}

}  // namespace

std::optional<std::int64_t> login_limiter::wait_for(std::unordered_map<std::string, window>& map,
                                                    const std::string& key, std::size_t limit, std::int64_t now) {
    if (limit == 0) return std::nullopt;
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    prune(found->second, now, m_limits.window_seconds);
    if (found->second.size() < limit) return std::nullopt;
    // The oldest counted attempt leaves the window first.
    return std::max<std::int64_t>(1, found->second.front() + m_limits.window_seconds - now);
}

void login_limiter::sweep(std::int64_t now) {
    for (auto* map : {&m_users, &m_addresses}) {
        for (auto it = map->begin(); it != map->end();) {
            prune(it->second, now, m_limits.window_seconds);
            it = it->second.empty() ? map->erase(it) : std::next(it);
        }
    }
}

std::optional<std::int64_t> login_limiter::begin(const std::string& username, const std::string& address,
                                                 std::int64_t now) {
    const std::scoped_lock lock(m_mutex);
    // wait_for prunes only the key it is asked about, so keys that never come back are cleared
    // here.
    if (m_users.size() + m_addresses.size() > k_sweep_above) sweep(now);
    const auto user_wait = wait_for(m_users, username, m_limits.per_user, now);
    const auto address_wait = wait_for(m_addresses, address, m_limits.per_address, now);
    // Both checks come before either push, so a refused attempt is not counted and does not
    // prolong the wait.
    if (user_wait || address_wait) return std::max(user_wait.value_or(0), address_wait.value_or(0));
    if (m_limits.per_user != 0) m_users[username].push_back(now);
    if (m_limits.per_address != 0) m_addresses[address].push_back(now);
    return std::nullopt;
}

void login_limiter::succeeded(const std::string& username, const std::string& address, std::int64_t started) {
    const std::scoped_lock lock(m_mutex);
    give_back(m_users, username, started);
    give_back(m_addresses, address, started);
}

}  // namespace quorvix::server

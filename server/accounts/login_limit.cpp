/*
 * Counts recent attempts per key in memory and turns the counts into refusals, delays or waiting
 * times. A login is stamped in begin under the address with the name and under the address alone;
 * succeeded later removes a stamp equal to the start time it is given, so the caller must pass the
 * same `now` it gave begin. Registrations use one such window and give nothing back.
 * sliding_counts has no lock of its own: each limiter holds its mutex around it.
 */
#include "accounts/login_limit.hpp"

#include <algorithm>

namespace quorvix::server {

namespace {

// Past this many keys, adding one first drops every key whose attempts have all left the window.
constexpr std::size_t k_sweep_above = 10'000;

// A stamp leaves exactly when its age reaches the window: with a window of 300, an attempt at 0
// still counts at 299 and is gone at 300.
void prune(std::deque<std::int64_t>& stamps, std::int64_t now, std::int64_t window) {
    while (!stamps.empty() && stamps.front() + window <= now) stamps.pop_front();
}

// A user name's key cannot hold a NUL byte (names with one are never counted), and an address never does, so the
// pair is one unambiguous key.
std::string name_at_address(const std::string& name_key, const std::string& address) {
    return address + '\0' + name_key;
}

}  // namespace

std::optional<std::int64_t> sliding_counts::wait_for(const std::string& key, std::size_t limit, std::int64_t now) {
    if (limit == 0) return std::nullopt;
    const auto found = m_counts.find(key);
    if (found == m_counts.end()) return std::nullopt;
    // This can leave an empty deque under the key, which a later sweep or give_back removes.
    prune(found->second, now, m_window);
    if (found->second.size() < limit) return std::nullopt;
    // The oldest counted attempt leaves the window first.
    return std::max<std::int64_t>(1, found->second.front() + m_window - now);
}

void sliding_counts::add(const std::string& key, std::int64_t now) {
    if (m_counts.size() > k_sweep_above) sweep(now);
    m_counts[key].push_back(now);
}

void sliding_counts::give_back(const std::string& key, std::int64_t started) {
    const auto found = m_counts.find(key);
    if (found == m_counts.end()) return;
    auto& stamps = found->second;
    // Attempts of one second have equal stamps and are interchangeable, so erasing the first match
    // is enough. A stamp that has already left the window is not found, and nothing changes.
    if (const auto at = std::find(stamps.begin(), stamps.end(), started); at != stamps.end()) stamps.erase(at);
    if (stamps.empty()) m_counts.erase(found);
}

void sliding_counts::sweep(std::int64_t now) {
    for (auto it = m_counts.begin(); it != m_counts.end();) {
        prune(it->second, now, m_window);
        it = it->second.empty() ? m_counts.erase(it) : std::next(it);
    }
}

result<login_verdict> login_limiter::begin(const std::string& name_key, const std::string& address, std::int64_t now,
                                           bool delayed) {
    const std::scoped_lock lock(m_mutex);
    const auto pair = name_at_address(name_key, address);
    if (const auto wait = m_names.wait_for(pair, m_limits.per_user, now)) return login_verdict{.refused_for = wait};
    // A delayed attempt returns before either add, so it is counted only when the caller comes
    // back with `delayed` set. The check per name runs again then.
    if (!delayed && m_limits.delay.count() > 0 && m_addresses.wait_for(address, m_limits.per_address, now)) {
        return login_verdict{.delay = m_limits.delay};
    }
    if (m_limits.per_user != 0) m_names.add(pair, now);
    if (m_limits.per_address != 0) m_addresses.add(address, now);
    return login_verdict{};
}

void login_limiter::succeeded(const std::string& name_key, const std::string& address, std::int64_t started) {
    const std::scoped_lock lock(m_mutex);
    m_names.give_back(name_at_address(name_key, address), started);
    m_addresses.give_back(address, started);
}

bool request_budget::take(std::int64_t student, std::chrono::steady_clock::time_point now) {
    if (m_limits.per_second == 0) return true;
    const auto rate = static_cast<double>(m_limits.per_second);
    // With 50 per second a full bucket holds 100, and an empty one holds 25 after half a second.
    const double full = 2 * rate;
    const auto refilled = [&](const bucket& b) {
        return std::min(full, b.tokens + rate * std::chrono::duration<double>(now - b.at).count());
    };
    const std::scoped_lock lock(m_mutex);
    // Past this many students, buckets that have filled up again are forgotten: a new one starts full.
    if (m_buckets.size() > k_sweep_above) {
        std::erase_if(m_buckets, [&](const auto& kv) { return refilled(kv.second) >= full; });
    }
    auto [found, fresh] = m_buckets.try_emplace(student, bucket{.tokens = full, .at = now});
    auto& b = found->second;
    // The refill is stored even when the request is then refused, so `at` and `tokens` move
    // together and no time is credited twice. Fractions of a token are kept.
    if (!fresh) b = {.tokens = refilled(b), .at = now};
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

std::optional<std::int64_t> registration_limiter::begin(const std::string& address, std::int64_t now) {
    const std::scoped_lock lock(m_mutex);
    if (const auto wait = m_counts.wait_for(address, m_limits.per_address, now)) return wait;
    if (m_limits.per_address != 0) m_counts.add(address, now);
    return std::nullopt;
}

}  // namespace quorvix::server

#pragma once
// Limits on guessing passwords and on making accounts, per client address, within sliding windows.
//
// Logins are counted twice. Failed logins for one user name (its comparison key) from one address: past
// `per_user`, that name from that address is refused (429) until the oldest counted attempt leaves the window.
// Failed logins from one address, whatever the names: past `per_address`, every login from that address, right or
// wrong, first waits `delay`, and is never refused for this count, so a flood of guesses at other names slows but
// cannot lock out a student who shares the address (a computer room behind one router, the same computer). An
// attempt counts from the moment it starts (so many at once cannot slip past) and is given back when the password
// was right, so only failed and unfinished attempts use up an allowance.
//
// Registrations are counted per address: past `per_address` in the window, 429 until the oldest leaves it.
//
// Requests of one signed-in student are budgeted: a bucket of 2 × `per_second` requests, refilled at `per_second`,
// so that one account cannot take the processors from the others however fast it asks.
//
// Every member may be called from any thread.

#include "common/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvix::server {

struct login_limits {
    std::size_t per_user = 10;      // per user name and address; 0: no limit
    std::size_t per_address = 100;  // per address, any names; 0: never delayed
    std::int64_t window_seconds = 300;
    std::chrono::milliseconds delay{1000};
};

struct registration_limits {
    std::size_t per_address = 20;  // 0: no limit
    std::int64_t window_seconds = 3600;
};

// Start times (seconds) per key within a sliding window.
class sliding_counts {
  public:
    explicit sliding_counts(std::int64_t window_seconds) : m_window(window_seconds) {}

    // Seconds until fewer than `limit` attempts of `key` remain in the window; nullopt when fewer already do.
    [[nodiscard]] std::optional<std::int64_t> wait_for(const std::string& key, std::size_t limit, std::int64_t now);
    void add(const std::string& key, std::int64_t now);
    // Forgets one attempt of `key` begun at `started`.
    void give_back(const std::string& key, std::int64_t started);

  private:
    void sweep(std::int64_t now);

    std::int64_t m_window;
    std::unordered_map<std::string, std::deque<std::int64_t>> m_counts;
};

// What to do with a login attempt.
struct login_verdict {
    std::optional<std::int64_t> refused_for;  // refused: the seconds to wait (Retry-After)
    std::chrono::milliseconds delay{0};       // not counted yet: wait this long, then begin again as delayed
};

// Where login attempts are counted: this process's memory (login_limiter), or a database that every server
// instance on it shares, so that the allowance does not grow with the number of instances.
class login_book {
  public:
    virtual ~login_book() = default;

    // Counts an attempt at `now` (seconds) for the user name with comparison key `name_key` from `address`, or says
    // to refuse or to delay it. `delayed`: the attempt has waited once already and is not held again. Fails only
    // when the attempts cannot be read or written.
    [[nodiscard]] virtual result<login_verdict> begin(const std::string& name_key, const std::string& address,
                                                      std::int64_t now, bool delayed = false) = 0;
    // Gives back an attempt begun at `started` that succeeded.
    virtual void succeeded(const std::string& name_key, const std::string& address, std::int64_t started) = 0;
};

class login_limiter final : public login_book {
  public:
    explicit login_limiter(login_limits limits)
        : m_limits(limits), m_names(limits.window_seconds), m_addresses(limits.window_seconds) {}

    [[nodiscard]] result<login_verdict> begin(const std::string& name_key, const std::string& address, std::int64_t now,
                                              bool delayed = false) override;
    void succeeded(const std::string& name_key, const std::string& address, std::int64_t started) override;

  private:
    login_limits m_limits;
    std::mutex m_mutex;
    sliding_counts m_names;  // keyed by address and name
    sliding_counts m_addresses;
};

struct request_limits {
    std::size_t per_second = 50;  // per student; 0: no limit
};

class request_budget {
  public:
    explicit request_budget(request_limits limits) : m_limits(limits) {}

    // Takes one request of `student` at `now`; false when its bucket is empty.
    [[nodiscard]] bool take(std::int64_t student, std::chrono::steady_clock::time_point now);

  private:
    struct bucket {
        double tokens = 0.0;
        std::chrono::steady_clock::time_point at;
    };

    request_limits m_limits;
    std::mutex m_mutex;
    std::unordered_map<std::int64_t, bucket> m_buckets;
};

class registration_limiter {
  public:
    explicit registration_limiter(registration_limits limits) : m_limits(limits), m_counts(limits.window_seconds) {}

    // Counts a registration from `address` at `now`, or returns the seconds to wait when the limit is reached.
    [[nodiscard]] std::optional<std::int64_t> begin(const std::string& address, std::int64_t now);

  private:
    registration_limits m_limits;
    std::mutex m_mutex;
    sliding_counts m_counts;
};

}  // namespace quorvix::server

#pragma once
// The system clock as the token code reads it: whole seconds since the Unix epoch, for expiry times relative to now.

#include <chrono>
#include <cstdint>

namespace quorvix::test {

// Now plus `offset` seconds (negative: in the past), in seconds since the Unix epoch.
[[nodiscard]] inline std::int64_t seconds_from_now(std::int64_t offset = 0) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count() + offset;
}

}  // namespace quorvix::test

// The access token's expiry check on any text, and on tokens built around any payload: each ends with a verdict or
// an error, never a crash.

#include "auth/startup.hpp"
#include "base/encoding.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t now = 1'700'000'000;

    auto raw = quorvix::auth::is_token_expired_at(text, now);
    if (!raw) FUZZ_CHECK(!raw.error().empty());

    // The same bytes as the payload of a well-formed token, so the claims reader sees them.
    auto token = "eyJhbGciOiJIUzI1NiJ9." + quorvix::base::base64url_encode(text) + ".c2ln";
    auto wrapped = quorvix::auth::is_token_expired_at(token, now);
    if (!wrapped) FUZZ_CHECK(!wrapped.error().empty());
    return 0;
}

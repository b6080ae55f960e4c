// The access token's expiry check on any text, and on tokens built around any payload: each ends with a verdict or
// an error, never a crash.

#include "auth/startup.hpp"
#include "check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                 std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
    }
    if (i + 1 == bytes.size()) {
        auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        for (int shift : {18, 12}) out.push_back(alphabet[(n >> shift) & 63]);
    } else if (i + 2 == bytes.size()) {
        auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        for (int shift : {18, 12, 6}) out.push_back(alphabet[(n >> shift) & 63]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::int64_t now = 1'700'000'000;

    auto raw = quorvix::auth::is_token_expired_at(text, now);
    if (!raw) FUZZ_CHECK(!raw.error().empty());

    // The same bytes as the payload of a well-formed token, so the claims reader sees them.
    auto wrapped = quorvix::auth::is_token_expired_at("eyJhbGciOiJIUzI1NiJ9." + base64url(text) + ".c2ln", now);
    if (!wrapped) FUZZ_CHECK(!wrapped.error().empty());
    return 0;
}

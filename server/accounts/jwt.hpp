#pragma once
// HS256 access tokens: the server signs {"sub","iat","exp"} with a key from its data directory
// and accepts only tokens it signed whose "exp" lies in the future.

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvix::server {

struct access_claims {
    std::string subject;
    std::int64_t expires_at = 0;
};

// Returns header.payload.signature with "exp" = now + lifetime (whole seconds). Any thread.
[[nodiscard]] std::string sign_access_token(std::string_view key, std::string_view subject, std::int64_t now,
                                            std::int64_t lifetime_seconds);

// Checks the shape, the algorithm, the signature and that now < "exp"; the error says which failed.
[[nodiscard]] result<access_claims> verify_access_token(std::string_view key, std::string_view token, std::int64_t now);

}  // namespace quorvix::server

#pragma once
// Small wrappers over OpenSSL's libcrypto used by the local services' server: random bytes, hashing, HMAC and
// constant-time comparison. Password hashes are the accounts' (accounts/passwords.hpp).

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvix::server {

// Returns `count` bytes from OpenSSL's CSPRNG, or an error if it cannot be seeded. Any thread.
[[nodiscard]] result<std::string> random_bytes(std::size_t count);

// Raw 32-byte SHA-256 digest.
[[nodiscard]] std::string sha256(std::string_view data);

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view data);

// True when both are the same length and equal, in time independent of where they differ.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quorvix::server

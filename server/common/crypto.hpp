#pragma once
// Small wrappers over OpenSSL's libcrypto used by the local services' server:
// random bytes, hashing, HMAC, password hashing and constant-time comparison; base64url and hex come from the shared
// encodings.

#include "base/encoding.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvix::server {

template <typename T>
using result = std::expected<T, std::string>;

// Base64url without padding, as JWTs use it, strictly decoded; bytes as lower-case hex.
using base::base64url_decode;
using base::base64url_encode;
using base::to_hex;

// Returns `count` bytes from OpenSSL's CSPRNG, or an error if it cannot be seeded. Any thread.
[[nodiscard]] result<std::string> random_bytes(std::size_t count);

// Raw 32-byte SHA-256 digest.
[[nodiscard]] std::string sha256(std::string_view data);

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view data);

// True when both are the same length and equal, in time independent of where they differ.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

// scrypt cost; tests lower log_n so that registering many accounts stays quick.
struct password_cost {
    int log_n = 15;
    int r = 8;
    int p = 1;
};

// Returns "scrypt$log_n$r$p$salt$hash" (salt and hash base64url), or an error when OpenSSL fails.
[[nodiscard]] result<std::string> hash_password(std::string_view password, const password_cost& cost);
// False for a wrong password and for a stored hash this program cannot read.
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

}  // namespace quorvix::server

#pragma once
// Small wrappers over OpenSSL's libcrypto used by the local services' server:
// random bytes, hashing, HMAC, base64url, password hashing and constant-time comparison.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::server {

template <typename T>
using result = std::expected<T, std::string>;

// Returns `count` bytes from OpenSSL's CSPRNG, or an error if it cannot be seeded. Any thread.
[[nodiscard]] result<std::string> random_bytes(std::size_t count);

// Raw 32-byte SHA-256 digest and its lower-case hex form.
[[nodiscard]] std::string sha256(std::string_view data);
[[nodiscard]] std::string to_hex(std::string_view bytes);

// Raw 32-byte HMAC-SHA256 of `data` under `key`.
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view data);

// Base64url without padding (RFC 4648 section 5), as JWTs use it.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Strict decode: rejects padding, foreign characters and non-zero trailing bits.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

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

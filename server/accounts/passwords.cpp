/*
 * Turns a password into a salted scrypt hash and checks a password against a stored one. The
 * stored text carries its own cost and salt, so verify_password splits it, repeats the same
 * computation and compares the results. A changed default cost therefore leaves older hashes
 * usable.
 */
#include "accounts/passwords.hpp"

#include "common/crypto.hpp"

#include "base/encoding.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvix::server {

namespace {

constexpr std::size_t k_salt_size = 16;
constexpr std::size_t k_hash_size = 32;

std::optional<std::string> scrypt(std::string_view password, std::string_view salt, const password_cost& cost) {
    // The cost may come from a stored text, so it is bounded before use. At the upper bounds N is
    // 2^20 and r is 32, which already means 4 GiB of memory.
    if (cost.log_n < 1 || cost.log_n > 20 || cost.r < 1 || cost.r > 32 || cost.p < 1 || cost.p > 16)
        return std::nullopt;
    // The default log_n of 15 gives N = 32768. With r = 8 scrypt needs 32 MiB, and the limit below
    // comes to 65 MiB.
    const std::uint64_t n = std::uint64_t{1} << cost.log_n;
    // scrypt needs 128 * N * r bytes; OpenSSL refuses anything above maxmem, so give it room.
    const std::uint64_t maxmem = 128 * n * static_cast<std::uint64_t>(cost.r) * 2 + (1u << 20);
    std::string out(k_hash_size, '\0');
    if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                       salt.size(), n, static_cast<std::uint64_t>(cost.r), static_cast<std::uint64_t>(cost.p), maxmem,
                       reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "10x" and an empty part are both refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "scrypt$10$8$1$" gives five parts and fails the count of six. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

result<std::string> hash_password(std::string_view password, const password_cost& cost) {
    // A fresh salt each time makes two hashes of one password differ.
    auto salt = random_bytes(k_salt_size);
    if (!salt) return std::unexpected(salt.error());
    const auto hash = scrypt(password, *salt, cost);
    if (!hash) return std::unexpected("Password hashing failed");
    return "scrypt$" + std::to_string(cost.log_n) + "$" + std::to_string(cost.r) + "$" + std::to_string(cost.p) + "$" +
           base::base64url_encode(*salt) + "$" + base::base64url_encode(*hash);
}

bool verify_password(std::string_view password, std::string_view stored) {
    const auto parts = split(stored, '$');
    if (parts.size() != 6 || parts[0] != "scrypt") return false;
    const auto log_n = parse_int(parts[1]);
    const auto r = parse_int(parts[2]);
    const auto p = parse_int(parts[3]);
    const auto salt = base::base64url_decode(parts[4]);
    const auto expected = base::base64url_decode(parts[5]);
    if (!log_n || !r || !p || !salt || !expected) return false;
    const auto actual = scrypt(password, *salt, {.log_n = *log_n, .r = *r, .p = *p});
    return actual && constant_time_equal(*actual, *expected);
}

}  // namespace quorvix::server

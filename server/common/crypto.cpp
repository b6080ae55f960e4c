/*
 * Wraps libcrypto calls for random bytes, SHA-256, HMAC and comparison. Inputs and results are raw
 * bytes held in strings, so they may contain zero bytes and are not printable text. The functions
 * share no state, and only the random source reports a failure to its caller.
 */
#include "common/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

namespace quorvix::server {

result<std::string> random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        return std::unexpected("The random number generator failed");
    }
    return out;
}

std::string sha256(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    // The buffer fits the largest digest OpenSSL has; `length` receives the 32 bytes that SHA-256
    // fills.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac.data(), &length);
    return {reinterpret_cast<const char*>(mac.data()), length};
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same count from both sides, so the lengths must match first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvix::server

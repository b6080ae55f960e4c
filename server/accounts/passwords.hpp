#pragma once
// Password hashes: scrypt with a random salt, stored as one self-describing text, and checked in constant time.

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace quorvix::server {

// scrypt cost; tests lower log_n so that registering many accounts stays quick.
struct password_cost {
    int log_n = 15;
    int r = 8;
    int p = 1;
};

// Returns "scrypt$log_n$r$p$salt$hash" (salt and hash base64url), or an error when OpenSSL fails. Any thread.
[[nodiscard]] result<std::string> hash_password(std::string_view password, const password_cost& cost);
// False for a wrong password and for a stored hash this program cannot read. Any thread.
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

}  // namespace quorvix::server

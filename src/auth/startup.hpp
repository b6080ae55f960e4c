#pragma once
// The access token's lifetime and the start-up sign-in check: when the stored access token may still be used, and
// how a stale one is replaced by exchanging the refresh token. Blocking: call from a worker thread.

#include "services/endpoints.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvix::auth {

// True when the token's "exp" claim is not after the current second. Fails with a readable reason when the token is
// not three dot-separated parts, its payload is not strict URL-safe Base64 of a JSON value, or it has no integer
// "exp". Any thread.
[[nodiscard]] std::expected<bool, std::string> is_token_expired(std::string_view token);

// The same check against a given clock reading, in seconds since the Unix epoch.
[[nodiscard]] std::expected<bool, std::string> is_token_expired_at(std::string_view token, std::int64_t now);

// A usable access token: the stored one while it is unexpired, else a freshly exchanged and saved one. The error is
// the operating system's text (no refresh token, unreadable "jwt.txt") or an account error's text form.
[[nodiscard]] std::expected<std::string, std::string> fetch_jwt_token(const services::endpoints& services,
                                                                      const std::string& app_data_dir);

// Exchanges the stored refresh token and saves the new access token, which it returns. Fails without writing when
// a sign-out or new sign-in replaced "refresh.txt" during the exchange.
[[nodiscard]] std::expected<std::string, std::string> refresh_jwt_token(const services::endpoints& services,
                                                                        const std::string& app_data_dir);

// What the status check answers when a saved sign-in cannot be checked because the service cannot be reached (no
// answer, or a 5xx answer to the exchange).
enum class unchecked_sign_in { signed_out, fail };

// The check_sign_in_status command: true after a successful exchange has been saved; false when there is no refresh
// token or the service refuses the exchange. A service that cannot be reached answers false too, unless `unchecked`
// is `fail`: then the exchange's account error ("Post error: Failed to request a JWT Token: ...") is returned, so a
// caller can tell an unchecked sign-in from none. Both token files stay either way. Errors when "jwt.txt" cannot be
// written.
[[nodiscard]] std::expected<bool, std::string> check_sign_in_status(
    const services::endpoints& services, const std::string& app_data_dir,
    unchecked_sign_in unchecked = unchecked_sign_in::signed_out);

// Whether a sign-in is saved in `app_data_dir` (its refresh token can be read), without asking any service.
[[nodiscard]] bool has_saved_sign_in(const std::string& app_data_dir);

}  // namespace quorvix::auth

/*
 * Decides whether a saved sign-in still holds and supplies an access token for it. fetch_jwt_token
 * returns the stored token while its expiry lies ahead and otherwise turns to refresh_jwt_token,
 * which exchanges the saved refresh token for a new access token. check_sign_in_status makes that
 * exchange whenever a refresh token can be read. Both hand the result to store_exchanged_token
 * with the refresh token it came from, so a sign-out or new sign-in during the request is noticed.
 */
#include "auth/startup.hpp"

#include "auth/token_store.hpp"
#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "services/account.hpp"
#include "structs/json_reader.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorvix::auth {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view s) {
    // Moves by whole code points, so a space of several bytes, such as the two of U+00A0, is never
    // cut in half.
    for (auto cp = base::first_code_point(s); cp && is_white_space(cp->value); cp = base::first_code_point(s)) {
        s.remove_prefix(cp->length);
    }
    for (auto cp = base::last_code_point(s); cp && is_white_space(cp->value); cp = base::last_code_point(s)) {
        s.remove_suffix(cp->length);
    }
    return s;
}

}  // namespace

std::expected<bool, std::string> is_token_expired_at(std::string_view token, std::int64_t now) {
    auto text = trim(token);
    std::vector<std::string_view> parts;
    // Empty parts are kept: "a..b" gives three parts and passes the count below, "a.b" gives two
    // and fails.
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts.size() != 3) return std::unexpected(std::string("Invalid JWT token format"));

    // Padding is optional, in whole or in part; what comes before it must be strict base64url.
    std::string payload(parts[1]);
    // Fills up to a multiple of four; the outer remainder turns 4 into 0, so a full length gets
    // nothing. "ab=" becomes "ab==" with two padding characters. Five characters would need three,
    // which no base64 text has, and are rejected below, as is "abcd====" with four.
    payload.append((4 - payload.size() % 4) % 4, '=');
    std::size_t padding = 0;
    while (padding < payload.size() && payload[payload.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::unexpected(std::string("Failed to decode token: invalid padding"));
    // The padding is cut off again, so the decoder sees only the data characters and an "=" among
    // them is an error.
    auto bytes = base::base64url_decode(std::string_view(payload).substr(0, payload.size() - padding));
    if (!bytes) return std::unexpected("Failed to decode token: " + bytes.error());
    if (!base::is_utf8(*bytes)) {
        return std::unexpected(std::string("Failed to parse token payload: the payload is not valid UTF-8"));
    }
    auto claims = structs::parse_value(*bytes);
    if (!claims) return std::unexpected("Failed to parse JSON: " + claims.error());

    const std::string no_exp = "No expiration field in token";
    if (!claims->is_object()) return std::unexpected(no_exp);
    auto exp = claims->find("exp");
    if (exp == claims->end()) return std::unexpected(no_exp);
    std::int64_t expires = 0;
    // The unsigned case comes first because is_number_integer is true for unsigned numbers too. A
    // fraction or a string counts as no expiration.
    if (exp->is_number_unsigned()) {
        auto value = exp->get<std::uint64_t>();
        // A larger value would turn negative in the cast and look long expired.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(no_exp);
        expires = static_cast<std::int64_t>(value);
    } else if (exp->is_number_integer()) {
        expires = exp->get<std::int64_t>();
    } else {
        return std::unexpected(no_exp);
    }
    // The token is expired from the second named in exp: with exp 100 it is valid at 99 and
    // expired at 100.
    return now >= expires;
}

std::expected<bool, std::string> is_token_expired(std::string_view token) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) return std::unexpected(std::string("System time error: the clock is set before 1970"));
    return is_token_expired_at(token, seconds);
}

std::expected<std::string, std::string> refresh_jwt_token(const services::endpoints& services,
                                                          const std::string& app_data_dir) {
    auto refresh_token = read_refresh_token(app_data_dir);
    if (!refresh_token) return std::unexpected(refresh_token.error());
    auto access_token = services::get_jwt_token(services, *refresh_token);
    if (!access_token) return std::unexpected(access_token.error().text());
    // An error means that storing failed; a false value means that the stored refresh token was no
    // longer the one exchanged, and the new access token is not returned.
    auto stored = store_exchanged_token(app_data_dir, *refresh_token, *access_token);
    if (!stored) return std::unexpected(stored.error().text());
    if (!*stored) {
        // Signed out (or in as someone else) meanwhile: report what a fresh call would find.
        auto now_stored = read_refresh_token(app_data_dir);
        if (!now_stored) return std::unexpected(now_stored.error());
        return std::unexpected(std::string("The refresh token was replaced while it was being exchanged"));
    }
    return std::move(*access_token);
}

std::expected<std::string, std::string> fetch_jwt_token(const services::endpoints& services,
                                                        const std::string& app_data_dir) {
    auto stored = read_jwt_token(app_data_dir);
    // A token file that cannot be opened leads to a refresh, while one that opens but cannot be
    // read is an error.
    if (!stored.opened) return refresh_jwt_token(services, app_data_dir);
    if (!stored.content) return std::unexpected(stored.content.error());
    auto expired = is_token_expired(*stored.content);
    // A token that cannot be examined is as good as expired; why it failed does not matter to the caller.
    if (expired && !*expired) return std::move(*stored.content);
    return refresh_jwt_token(services, app_data_dir);
}

// Makes no request, so true does not mean that the service would accept the token. A failed read
// counts as no sign-in.
bool has_saved_sign_in(const std::string& app_data_dir) { return read_refresh_token(app_data_dir).has_value(); }

std::expected<bool, std::string> check_sign_in_status(const services::endpoints& services,
                                                      const std::string& app_data_dir, unchecked_sign_in unchecked) {
    auto refresh_token = read_refresh_token(app_data_dir);
    // Without a readable refresh token the answer is false, and no request is made.
    if (!refresh_token) return false;
    auto access_token = services::get_jwt_token(services, *refresh_token);
    // A refused token means nobody is signed in; a service that cannot be reached leaves the saved sign-in unchecked,
    // which a caller that asks for it can tell apart from being signed out.
    if (!access_token && access_token.error().unreachable && unchecked == unchecked_sign_in::fail)
        return std::unexpected(access_token.error().text());
    if (!access_token) return false;
    auto stored = store_exchanged_token(app_data_dir, *refresh_token, *access_token);
    if (!stored) return std::unexpected(stored.error().text());
    // False when the sign-in was replaced or removed during the exchange, even though the service
    // accepted the old token.
    return *stored;
}

}  // namespace quorvix::auth

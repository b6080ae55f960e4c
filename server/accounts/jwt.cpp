/*
 * Builds and checks tokens of three base64url parts joined by dots. Signing and verification share
 * the fixed header and the key, and both compute the HMAC over the text before the last dot.
 * Verification settles shape, header and signature before it decodes the payload, so the JSON
 * reader sees only bytes signed with the key. The caller supplies the time in both directions.
 */
#include "accounts/jwt.hpp"

#include "common/crypto.hpp"

#include "base/bounded_json.hpp"
#include "base/encoding.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace quorvix::server {

namespace {

using json = nlohmann::json;

// The header is fixed, so a token whose header differs in any byte is not one of ours.
const std::string k_header = base::base64url_encode(R"({"alg":"HS256","typ":"JWT"})");

}  // namespace

std::string sign_access_token(std::string_view key, std::string_view subject, std::int64_t now,
                              std::int64_t lifetime_seconds) {
    // With now 1000 and a lifetime of 900, "exp" is 1900. The JSON type sorts its keys, so the
    // order written here is not the order in the token.
    const json payload = {{"sub", subject}, {"iat", now}, {"exp", now + lifetime_seconds}};
    std::string signing_input = k_header + "." + base::base64url_encode(payload.dump());
    const auto signature = base::base64url_encode(hmac_sha256(key, signing_input));
    return signing_input + "." + signature;
}

result<access_claims> verify_access_token(std::string_view key, std::string_view token, std::int64_t now) {
    const auto first_dot = token.find('.');
    const auto last_dot = token.rfind('.');
    // No dot gives npos, and a single dot is found by both searches. More than two dots pass here:
    // "a.b.c.d" yields the payload text "b.c" and the signature "d".
    if (first_dot == std::string_view::npos || first_dot == last_dot) {
        return std::unexpected("Malformed access token");
    }
    // The HMAC covers the text as received, not a re-encoded payload, so key order and spacing in
    // the JSON cannot affect the result.
    const auto signing_input = token.substr(0, last_dot);
    const auto header = token.substr(0, first_dot);
    const auto payload_text = token.substr(first_dot + 1, last_dot - first_dot - 1);
    const auto signature = base::base64url_decode(token.substr(last_dot + 1));
    if (!constant_time_equal(header, k_header) || !signature) return std::unexpected("Malformed access token");
    if (!constant_time_equal(*signature, hmac_sha256(key, signing_input))) {
        return std::unexpected("Invalid access token signature");
    }

    const auto payload_bytes = base::base64url_decode(payload_text);
    if (!payload_bytes) return std::unexpected("Malformed access token");
    const auto read = base::read_json(*payload_bytes);
    if (!read || !read->is_object()) return std::unexpected("Malformed access token");
    const auto& payload = *read;
    const auto sub = payload.find("sub");
    const auto exp = payload.find("exp");
    // The end checks must come before the type checks, which dereference the iterators. An "exp"
    // written as 1900.0 is refused because it is not an integer; "iat" is not looked at.
    if (sub == payload.end() || !sub->is_string() || exp == payload.end() || !exp->is_number_integer()) {
        return std::unexpected("Malformed access token");
    }
    // The client treats a token as expired from the second "exp" names, so the server does too.
    const auto expires_at = exp->get<std::int64_t>();
    if (now >= expires_at) return std::unexpected("Access token has expired");
    return access_claims{.subject = sub->get<std::string>(), .expires_at = expires_at};
}

}  // namespace quorvix::server

/*
 * Pins a token's lifetime to the second and checks that altered tokens are refused. Both tests
 * sign a token at 1000 for 900 seconds, then vary the time, the text or the key given to
 * verification.
 */
#include "accounts/jwt.hpp"

#include "base/encoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvix::server {
namespace {

const std::string k_key(32, 'k');

TEST(AccessToken, VerifiesUntilTheSecondOfExpiry) {
    const auto token = sign_access_token(k_key, "42", 1000, 900);
    const auto claims = verify_access_token(k_key, token, 1899);
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ(claims->subject, "42");
    EXPECT_EQ(claims->expires_at, 1900);
    EXPECT_FALSE(verify_access_token(k_key, token, 1900));
}

TEST(AccessToken, RefusesTokensNotSignedAsIssued) {
    const auto token = sign_access_token(k_key, "42", 1000, 900);
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');
    const auto forged_payload = base::base64url_encode(R"({"sub":"1","iat":1000,"exp":1900})");
    std::string flipped = token;
    // Changes the signature's third character, whose bits all count. The last character of a
    // 32-byte value in base64url carries two unused bits, so changing that one could leave the
    // decoded bytes the same.
    flipped[dot2 + 3] = flipped[dot2 + 3] == 'a' ? 'b' : 'a';
    const std::vector<std::string> refused = {
        token.substr(0, dot1 + 1) + forged_payload + token.substr(dot2),
        flipped,
        token.substr(0, dot2 + 1),
        base::base64url_encode(R"({"alg":"none","typ":"JWT"})") + token.substr(dot1, dot2 - dot1) + ".",
        token + ".",
        "",
        "a.b",
        "...",
    };
    // Time 1000 is well before the expiry at 1900, so a refusal here cannot come from the expiry
    // check.
    for (const auto& candidate : refused) EXPECT_FALSE(verify_access_token(k_key, candidate, 1000)) << candidate;
    EXPECT_FALSE(verify_access_token(std::string(32, 'x'), token, 1000));
}

}  // namespace
}  // namespace quorvix::server

#pragma once
// The account endpoints of the knowledge-tracing service (log in, token exchange, registration, account details).
// Blocking: call from a worker.

#include "services/endpoints.hpp"
#include "structs/info.hpp"

#include <expected>
#include <string>

namespace quorvix::services {

// The error of the account operations: a kind and a message that already carries the step's fixed prefix.
struct AccountError {
    enum class Kind { Post, Parse };
    Kind kind = Kind::Post;
    std::string message;
    // The service could not be reached: no answer arrived, or the token exchange was answered with a 5xx status (the
    // service, or a balancer before it, cannot serve now). Such a request may succeed later. Not part of the text.
    bool unreachable = false;

    // "Post error: " or "Parse error: " followed by the message.
    [[nodiscard]] std::string text() const;
};

template <class T>
using account_result = std::expected<T, AccountError>;

// The token-exchange answer.
struct JwtToken {
    std::string jwt_token;
    std::string user_id;
    bool valid = false;

    // All three members required with their types; others ignored.
    [[nodiscard]] static std::expected<JwtToken, std::string> from_json(const nlohmann::json& value);
};

// Logs in; the whole answer text, whatever the status, is the refresh token. Fails only when nothing was received
// (Post "Failed to signin: ") or the body broke off (Parse "Failed to parse response: ").
[[nodiscard]] account_result<std::string> get_refresh_token(const endpoints& services, const std::string& username,
                                                            const std::string& password);

// Exchanges a refresh token for an access token. Post "Failed to request a JWT Token: " when nothing was received
// or the service marked the answer invalid; Parse "Failed to parse response: " when the body is not a JwtToken
// (marked unreachable when the status was 5xx).
[[nodiscard]] account_result<std::string> get_jwt_token(const endpoints& services, const std::string& refresh_token);

// Registers an account; only status 201 succeeds (Post "Failed to create account error code: <status>").
[[nodiscard]] account_result<void> sign_up(const endpoints& services, const std::string& first_name,
                                           const std::string& last_name, const std::string& username,
                                           const std::string& password);

// The signed-in user's details; the only request that carries the bearer credential.
[[nodiscard]] account_result<structs::Info> get_account_info(const endpoints& services,
                                                             const std::string& access_token);

}  // namespace quorvix::services

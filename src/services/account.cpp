/*
 * Turns each account operation into one HTTP request to the knowledge service and sorts its
 * outcome into a value or an AccountError. A request that got no answer is a Post error marked
 * unreachable, and a body that broke off or does not decode is a Parse error. The operations hold
 * no state: the caller passes the refresh token from the login to the exchange, and the resulting
 * access token to the account fetch. Apart from registration, success depends on the body and not
 * on the status.
 */
#include "services/account.hpp"

#include "services/http.hpp"
#include "structs/json_reader.hpp"

#include <utility>

namespace quorvix::services {

namespace {

using json = nlohmann::json;

AccountError post_error(std::string message) { return AccountError{AccountError::Kind::Post, std::move(message)}; }
AccountError parse_error(std::string message) { return AccountError{AccountError::Kind::Parse, std::move(message)}; }
// A request that got no answer at all.
AccountError not_reached(std::string message) {
    return AccountError{AccountError::Kind::Post, std::move(message), true};
}

// User input and tokens are UTF-8 already; replacing stray bytes keeps the writer from throwing on the rare one
// that is not.
std::string body_of(const json& object) { return object.dump(-1, ' ', false, json::error_handler_t::replace); }

// Fills in what the account requests share. The JSON body and the bearer token are left to the
// caller, so a request carries a credential only where one is set explicitly.
request account_request(const endpoints& services, const char* method, const char* path) {
    request req;
    req.method = method;
    req.url = services.knowledge_url + path;
    req.ca_file = services.ca_file;
    req.unix_socket = services.unix_socket;
    return req;
}

// Decodes a whole answer body into a record; read and decode failures share one message.
template <class Record>
account_result<Record> decode(const response& res) {
    constexpr const char* prefix = "Failed to parse response: ";
    // Has to come before parsing: a body that broke off may still hold complete JSON, and it must
    // not be accepted.
    if (res.body_error) return std::unexpected(parse_error(prefix + *res.body_error));
    auto doc = structs::parse_strict(res.body);
    if (!doc) return std::unexpected(parse_error(prefix + doc.error()));
    auto record = Record::from_json(*doc);
    if (!record) return std::unexpected(parse_error(prefix + record.error()));
    return std::move(*record);
}

}  // namespace

std::string AccountError::text() const {
    switch (kind) {
        case Kind::Post:
            return "Post error: " + message;
        case Kind::Parse:
            return "Parse error: " + message;
    }
    // Reached only if kind holds a value outside the enumeration; the text then goes out without a
    // prefix.
    return message;
}

// Checks jwt_token, user_id and valid in that order and returns the first failure, so an answer
// with several bad members reports just one of them.
std::expected<JwtToken, std::string> JwtToken::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object for JwtToken"));
    auto jwt = structs::string_member(value, "jwt_token");
    if (!jwt) return std::unexpected(jwt.error());
    auto user = structs::string_member(value, "user_id");
    if (!user) return std::unexpected(user.error());
    auto valid = structs::bool_member(value, "valid");
    if (!valid) return std::unexpected(valid.error());
    return JwtToken{std::move(*jwt), std::move(*user), *valid};
}

account_result<std::string> get_refresh_token(const endpoints& services, const std::string& username,
                                              const std::string& password) {
    auto req = account_request(services, "POST", "/accounts/login");
    req.json_body = body_of(json{{"username", username}, {"password", password}});
    auto res = send(req);
    if (!res) return std::unexpected(not_reached("Failed to signin: " + res.error().message));
    // Without this check, the part of the text that did arrive would be returned as the refresh
    // token.
    if (res->body_error) return std::unexpected(parse_error("Failed to parse response: " + *res->body_error));
    // The status is not examined: a refused login's error text becomes the "token" and the exchange rejects it.
    return res->text();
}

account_result<std::string> get_jwt_token(const endpoints& services, const std::string& refresh_token) {
    constexpr const char* prefix = "Failed to request a JWT Token: ";
    auto req = account_request(services, "POST", "/accounts/validate");
    req.json_body = body_of(json{{"token", refresh_token}});
    auto res = send(req);
    if (!res) return std::unexpected(not_reached(prefix + res.error().message));
    auto answer = decode<JwtToken>(*res);
    if (!answer) {
        auto error = std::move(answer.error());
        // The status matters only once decoding has failed. A 502 with an HTML page is marked
        // unreachable, a 401 with the same page is not, and a 500 whose body is a proper token
        // answer never gets here.
        error.unreachable = res->status >= 500 && res->status <= 599;
        return std::unexpected(std::move(error));
    }
    // An answer that says the refresh token is not valid does not sign anyone in, whatever token it carries.
    if (!answer->valid)
        return std::unexpected(post_error(std::string(prefix) + "the service reported the token as invalid"));
    return std::move(answer->jwt_token);
}

account_result<void> sign_up(const endpoints& services, const std::string& first_name, const std::string& last_name,
                             const std::string& username, const std::string& password) {
    auto req = account_request(services, "POST", "/accounts/register");
    req.json_body = body_of(
        json{{"first_name", first_name}, {"last_name", last_name}, {"username", username}, {"password", password}});
    auto res = send(req);
    if (!res) return std::unexpected(not_reached("Failed to send new account request: " + res.error().message));
    // The body is not read in either case. A 200 counts as a refusal too and gives "Failed to
    // create account error code: 200 OK".
    if (res->status != 201) {
        return std::unexpected(post_error("Failed to create account error code: " + status_text(res->status)));
    }
    return {};
}

account_result<structs::Info> get_account_info(const endpoints& services, const std::string& access_token) {
    auto req = account_request(services, "GET", "/accounts/fetch");
    req.bearer = access_token;
    auto res = send(req);
    if (!res) return std::unexpected(not_reached("Failed to recieve account information: " + res.error().message));
    // As in the exchange, the status is not examined; an error page fails here because it does not
    // decode as Info.
    return decode<structs::Info>(*res);
}

}  // namespace quorvix::services

// The accounts resource: registration, login, refresh-token exchange and the signed-in student's details.

#include "accounts/jwt.hpp"
#include "accounts/names.hpp"
#include "accounts/passwords.hpp"
#include "api/answers.hpp"
#include "api/handlers.hpp"
#include "api/service.hpp"
#include "common/crypto.hpp"

#include "base/encoding.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace quorvix::server {

namespace {

using json = nlohmann::json;

// Counted before encoding: 32 bytes are 256 bits, and base64url carries 6 bits per character, so
// the text the client receives is longer, 43 characters.
constexpr std::size_t k_refresh_token_bytes = 32;

// The comparison key of a user name given at login, or nothing for a name no account can have: one with a NUL
// byte (which neither engine stores) or malformed UTF-8. Other names are not checked against the rule, so an
// account made before it keeps signing in.
std::optional<std::string> login_key(std::string_view username) {
    if (username.find('\0') != std::string_view::npos) return std::nullopt;
    auto key = username_key(username);
    // The reason is dropped, because login gives one 401 whatever was wrong with the name.
    if (!key) return std::nullopt;
    return std::move(*key);
}

// The new account from a registration body, checked against the name and password rules; the error is the 400.
result<std::pair<new_user, std::string>> new_account(const http_request& req) {
    auto body = parse_object(req);
    if (!body) return std::unexpected(body.error());
    auto first_name = string_member(*body, "first_name");
    auto last_name = string_member(*body, "last_name");
    auto username = string_member(*body, "username");
    auto password = string_member(*body, "password");
    // Members are reported in this order, so a body lacking both last_name and password is told
    // about last_name. The dereferences below rely on this loop having passed all four.
    for (const auto* member : {&first_name, &last_name, &username, &password}) {
        if (!*member) return std::unexpected(member->error());
    }
    // All four checks run while the list is built, and the first failure in list order becomes the
    // error, so a bad user name is reported before a bad password.
    for (const auto& checked : {check_username(*username), check_person_name(*first_name, "first name"),
                                check_person_name(*last_name, "last name"), check_new_password(*password)}) {
        if (!checked) return std::unexpected(checked.error());
    }
    // The two empty fields are filled later: register_account sets username_key and create_account
    // sets password_hash. The plain password travels beside the account, so new_user never carries
    // it to storage.
    return std::pair{new_user{.first_name = std::move(*first_name),
                              .last_name = std::move(*last_name),
                              .username = std::move(*username),
                              .username_key = {},
                              .password_hash = {}},
                     std::move(*password)};
}

// A new refresh token for the user, stored by its hash.
http_response issue_refresh_token(service& svc, std::int64_t user_id) {
    auto token = random_bytes(k_refresh_token_bytes);
    if (!token) return json_error(500, "Token generation failed");
    const auto text = base::base64url_encode(*token);
    // One clock reading serves both times, so expiry minus issue is exactly the lifetime: issued
    // at 1000 with a lifetime of 600, the token ends at 1600.
    const auto issued_at = svc.now();
    // The hash covers the encoded text, not the raw bytes, because validate hashes the string the
    // client sends back. Changing either side alone would make issued tokens unrecognisable.
    auto stored = svc.storage->add_refresh_token(user_id, base::to_hex(sha256(text)),
                                                 issued_at + svc.options.refresh_token_lifetime, issued_at);
    if (!stored) return svc.storage_failure("add refresh token", stored.error());
    return text_answer(200, text);
}

}  // namespace

// Runs the cheap refusals first (body, reserved name, rate limit, taken name) and hands only the
// survivors to svc.registering for hashing. Each early return answers through respond itself;
// after run_on the answer comes from the queued job.
void register_account(service& svc, const api_request& req, const responder& respond) {
    auto made = new_account(req.http);
    if (!made) return respond(json_error(400, made.error()));
    auto& [account, password] = *made;
    // The app shows this account every expected answer; it is made only with --add-reviewer.
    if (is_reserved_username(account.username)) return respond(json_error(403, "This user name is reserved"));
    // Comes before the lookup, so a refused address costs no storage query. A value here is the
    // wait to announce in Retry-After; no value lets the registration go on.
    if (const auto wait = svc.registrations.begin(req.http.peer, svc.now())) {
        auto answer = json_error(429, "Too many new accounts from this address; try again later");
        answer.headers.emplace_back("Retry-After", std::to_string(*wait));
        return respond(std::move(answer));
    }
    // Dereferenced without a test, so check_username must refuse every name for which username_key
    // gives no key.
    account.username_key = *username_key(account.username);
    // A taken name is told at once, without hashing.
    auto taken = svc.storage->find_user(account.username, account.username_key);
    // Two layers: the outer one fails when storage fails, the inner one is empty when no account
    // has the name.
    if (!taken) return respond(svc.storage_failure("find user", taken.error()));
    if (*taken) return respond(json_error(409, "The user name is already taken"));
    svc.run_on(svc.registering, respond,
               [&svc, account = std::move(account), password = std::move(password)](const responder& answer) mutable {
                   answer(create_account(svc, std::move(account), password));
               });
}

// Runs as the job queued by register_account, with an account whose username_key is already set.
// It adds the hash, then stores the account.
http_response create_account(service& svc, new_user account, const std::string& password) {
    auto hash = hash_password(password, svc.options.cost);
    if (!hash) return json_error(500, "Password hashing failed");
    account.password_hash = std::move(*hash);
    auto id = svc.storage->create_user(account);
    if (!id) return svc.storage_failure("create user", id.error());
    // Another registration can take the name between the lookup in register_account and this
    // insert, so an empty id gives the same 409 as there.
    if (!*id) return json_error(409, "The user name is already taken");
    return json_answer(201, {{"user_id", std::to_string(**id)}, {"username", account.username}});
}

// May run twice for one request: when a delay is due, the first run only arms a timer, and the
// second starts again from the body with delayed set.
void login(service& svc, const api_request& req, const responder& respond) {
    auto body = parse_object(req.http);
    if (!body) return respond(json_error(400, body.error()));
    auto username = string_member(*body, "username");
    auto password = string_member(*body, "password");
    if (!username) return respond(json_error(400, username.error()));
    if (!password) return respond(json_error(400, password.error()));
    const auto key = login_key(*username);
    if (!key) return respond(text_answer(401, "Invalid username or password"));

    // The same instant goes to begin and later to succeeded, although verifying the password takes
    // time in between.
    const auto started = svc.now();
    // Passes on whether this request has already waited. The verdict then refuses, delays or lets
    // the attempt through, and the password is looked at only in the last case.
    const auto verdict = svc.logins->begin(*key, req.http.peer, started, req.delayed);
    if (!verdict) return respond(svc.storage_failure("count login attempt", verdict.error()));
    if (verdict->refused_for) {
        auto answer = json_error(429, "Too many login attempts; try again later");
        answer.headers.emplace_back("Retry-After", std::to_string(*verdict->refused_for));
        return respond(std::move(answer));
    }
    if (verdict->delay.count() > 0) {
        // Waits on a timer, not on a login thread, so the wait holds up nobody else.
        auto timer = std::make_shared<boost::asio::steady_timer>(svc.work.get_executor(), verdict->delay);
        // The handler holds the timer because destroying it would cancel the wait, and copies req
        // and respond because the references end when login returns. The error code is ignored, so
        // a cancelled wait also queues the login.
        timer->async_wait([&svc, timer, req, respond](const boost::system::error_code&) {
            auto again = req;
            again.delayed = true;
            svc.enqueue_login(std::move(again), login, respond);
        });
        return;
    }
    auto user = svc.storage->find_user(*username, *key);
    if (!user) return respond(svc.storage_failure("find user", user.error()));
    // An unknown name is verified against the dummy hash, so it costs a password verification too
    // and the response time does not reveal which names exist. The next line still refuses it,
    // even if that hash matched.
    const bool matches = verify_password(*password, *user ? (*user)->password_hash : svc.dummy_hash());
    if (!*user || !matches) return respond(text_answer(401, "Invalid username or password"));
    svc.logins->succeeded(*key, req.http.peer, started);
    respond(issue_refresh_token(svc, (*user)->id));
}

// Exchanges a refresh token for an access token. The token is looked up by the hash of its text,
// as issue_refresh_token stored it; an empty owner gives 401, while a storage error is reported
// separately.
http_response validate(service& svc, const api_request& req) {
    auto body = parse_object(req.http);
    if (!body) return json_error(400, body.error());
    auto token = string_member(*body, "token");
    if (!token) return json_error(400, token.error());
    auto owner = svc.storage->refresh_token_owner(base::to_hex(sha256(*token)), svc.now());
    if (!owner) return svc.storage_failure("refresh token owner", owner.error());
    if (!*owner) return json_error(401, "The refresh token is not valid or has expired");
    const auto user_id = std::to_string(**owner);
    return json_answer(
        200, {{"jwt_token", sign_access_token(svc.signing_key, user_id, svc.now(), svc.options.access_token_lifetime)},
              {"user_id", user_id},
              {"valid", true}});
}

// Reads req.user without a test and queries no storage, so the caller must have set the signed-in
// user before this runs.
http_response fetch_account(service&, const api_request& req) {
    json info = json::object();
    info["first_name"] = req.user->first_name;
    info["last_name"] = req.user->last_name;
    info["username"] = req.user->username;
    return json_answer(200, info);
}

}  // namespace quorvix::server

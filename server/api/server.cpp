#include "api/server.hpp"

#include "accounts/passwords.hpp"
#include "common/crypto.hpp"

#include "base/encoding.hpp"
#include "base/utf8.hpp"
#include "learning/bkt.hpp"
#include "common/files.hpp"
#include "learning/generators.hpp"
#include "transport/https.hpp"
#include "accounts/jwt.hpp"
#include "accounts/login_limit.hpp"
#include "accounts/names.hpp"
#include "storage/store.hpp"

#include "base/bounded_json.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <span>

namespace quorvix::server {

namespace {

using json = nlohmann::json;

constexpr std::size_t k_body_limit = 64 * 1024;
constexpr std::size_t k_max_amount = 50;
constexpr std::size_t k_max_name_bytes = 200;
constexpr std::size_t k_signing_key_bytes = 32;
constexpr std::size_t k_refresh_token_bytes = 32;
constexpr std::size_t k_hashing_threads = 2;
constexpr std::size_t k_max_idempotency_key_bytes = 255;

// Strings that came from JSON are valid UTF-8, but names decoded from a URL may not be;
// replacing instead of throwing keeps one odd byte from turning into a 500.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A generated question as the service sends it: question, answer, hint, solution and the key, in
// that order (server/README.md); the key's optional members only when they say something.
nlohmann::ordered_json question_record(const question_pair& q) {
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    key["kind"] = q.key.kind;
    key["value"] = q.key.value;
    if (q.key.lowest_terms) key["lowest_terms"] = true;
    if (q.key.places) key["places"] = *q.key.places;
    if (!q.key.units.empty()) key["units"] = q.key.units;
    if (!q.key.variable.empty()) key["variable"] = q.key.variable;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["question"] = q.question;
    record["answer"] = q.answer;
    record["hint"] = q.hint;
    record["solution"] = q.solution;
    record["key"] = std::move(key);
    return record;
}

http_response json_answer(int status, const json& body) {
    return {.status = status, .content_type = "application/json", .body = dump(body), .headers = {}};
}

http_response text_answer(int status, std::string body) {
    return {.status = status, .content_type = "text/plain", .body = std::move(body), .headers = {}};
}

std::string iso8601_utc(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, length};
}

// Routing works on the raw segments, so "a%2Fb" stays one segment and is decoded only as a name.
std::vector<std::string_view> raw_segments(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::vector<std::string_view> segments;
    std::size_t start = target.starts_with('/') ? 1 : 0;
    while (true) {
        const auto slash = target.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(target.substr(start));
            return segments;
        }
        segments.push_back(target.substr(start, slash - start));
        start = slash + 1;
    }
}

// A skill or topic name from one raw path segment; the error is the client-facing detail.
result<std::string> name_from_segment(std::string_view segment, std::string_view what) {
    auto name = base::percent_decode(segment);
    if (!name) return std::unexpected("The " + std::string(what) + " name has a malformed percent escape");
    if (name->empty()) return std::unexpected("The " + std::string(what) + " name is empty");
    if (name->size() > k_max_name_bytes) return std::unexpected("The " + std::string(what) + " name is too long");
    if (auto checked = check_path_name(*name, what); !checked) return std::unexpected(checked.error());
    return std::move(*name);
}

// Parses a JSON object body: one value, nothing after it; the error is the client-facing detail.
result<json> parse_object(const http_request& req) {
    auto body = base::read_json(req.body);
    if (!body) return std::unexpected("The request body is not valid JSON");
    if (!body->is_object()) return std::unexpected("The request body must be a JSON object");
    return std::move(*body);
}

result<std::string> string_member(const json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end()) return std::unexpected(std::string("Missing member \"") + name + "\"");
    if (!member->is_string()) return std::unexpected(std::string("Member \"") + name + "\" must be a string");
    return member->get<std::string>();
}

// The Idempotency-Key of a write: visible ASCII, 1 to 255 characters; the error is the client-facing detail.
result<std::string_view> idempotency_key(const http_request& req) {
    const std::string_view key = req.idempotency_key;
    if (key.size() > k_max_idempotency_key_bytes) return std::unexpected("The Idempotency-Key is too long");
    for (const unsigned char c : key) {
        if (c < 0x21 || c > 0x7e) return std::unexpected("The Idempotency-Key must be visible ASCII characters");
    }
    return key;
}

// A keyed write's answer: a repeat gets the first answer again, marked as such; a key reused for another write
// is refused.
template <class T>
std::optional<http_response> repeat_answer(const keyed_write<T>& written, http_response& answer) {
    if (written.how == keyed_write<T>::outcome::conflict) {
        return json_error(422, "The Idempotency-Key was already used for a different request");
    }
    if (written.how == keyed_write<T>::outcome::replayed) answer.headers.emplace_back("Idempotent-Replayed", "true");
    return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The comparison key of a user name given at login, or nothing for a name no account can have: one with a NUL
// byte (which neither engine stores) or malformed UTF-8. Other names are not checked against the rule, so an
// account made before it keeps signing in.
std::optional<std::string> login_key(std::string_view username) {
    if (username.find('\0') != std::string_view::npos) return std::nullopt;
    auto key = username_key(username);
    if (!key) return std::nullopt;
    return std::move(*key);
}

// The routes whose requests hash a password, each on threads of its own.
enum class lane { other, login, registration };

lane lane_of(const http_request& req) {
    if (req.method != "POST") return lane::other;
    const auto segments = raw_segments(req.target);
    if (segments.size() != 2 || segments[0] != "accounts") return lane::other;
    if (segments[1] == "login") return lane::login;
    if (segments[1] == "register") return lane::registration;
    return lane::other;
}

// Lowers the calling thread's scheduling priority (Linux's nice value is per thread).
void lower_this_threads_priority(int nice_value) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_value);
}

std::int64_t system_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A key an operator gave with --signing-key: base64url of at least 32 bytes, a final line feed allowed.
result<std::string> read_signing_key(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    std::string_view trimmed = *text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
    auto key = base::base64url_decode(trimmed);
    // The message never shows the file's content.
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected("The signing key " + file.string() +
                               " must be base64url without padding of at least 32 random bytes");
    }
    return *key;
}

result<std::string> load_or_make_signing_key(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        auto key = random_bytes(k_signing_key_bytes);
        if (!key) return std::unexpected(key.error());
        // When another server made the key first, this one keeps and reads that key instead.
        if (auto created = create_file_atomically(file, base::base64url_encode(*key), 0600); !created) {
            return std::unexpected(created.error());
        }
    }
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    auto key = base::base64url_decode(*text);
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected("The signing key " + file.string() + " is damaged; remove it to make a new one");
    }
    return *key;
}

// The first value of a query parameter, decoded as a form value ("+" is a space), as clients encode it.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (true) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        std::ranges::replace(key, '+', ' ');
        if (base::percent_decode(key) == std::string(name)) {
            std::string value(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
            std::ranges::replace(value, '+', ' ');
            return base::percent_decode(value).value_or("\x01");  // a malformed escape is no number
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query = query.substr(amp + 1);
    }
}

}  // namespace

struct server::state {
    server_options options;
    tls_files tls;
    std::string signing_key;
    std::unique_ptr<store> storage;
    // Verifying against this when the user name is unknown makes both login failures take as long.
    // Made on first need, so start-up (and a stop signal during it) does not wait for a hash.
    std::once_flag dummy_once;
    std::string dummy;
    std::mutex rng_mutex;
    std::mt19937_64 rng;
    // Counted in a shared database when there is one, so that every instance on it shares one allowance.
    std::unique_ptr<login_book> logins;
    registration_limiter registrations{options.registrations};
    request_budget requests{options.requests};
    std::unique_ptr<https_server> http;
    std::string bound;
    // Declared after `http`: queued work owns connections, so it must go before the server does.
    // Password hashing (memory- and CPU-hungry by design) has threads of its own, so a flood of logins
    // cannot hold up the other requests: two for logins, and one for registrations at a lower priority,
    // so sign-ups neither queue before logins nor take the processor from them.
    boost::asio::thread_pool hashing{k_hashing_threads};
    boost::asio::thread_pool registering{1};
    // Logins waiting for or on the hashing threads, and the mean milliseconds one of them takes.
    std::atomic<std::size_t> hash_queue{0};
    std::atomic<std::int64_t> hash_ms{200};
    // Mostly waiting on storage: enough threads that writes queued behind one commit share the next
    // one, and as many as the PostgreSQL pool has connections.
    boost::asio::thread_pool work{16};

    explicit state(server_options opts) : options(std::move(opts)) {
        boost::asio::post(registering, [] { lower_this_threads_priority(10); });
    }

    void stop_pools() {
        for (auto* pool : {&hashing, &registering, &work}) pool->stop();
        for (auto* pool : {&hashing, &registering, &work}) pool->join();
    }

    // Runs `job` on `pool`, answering 500 if it throws.
    template <class Job>
    void run_on(boost::asio::thread_pool& pool, responder respond, Job job) {
        boost::asio::post(pool, [respond = std::move(respond), job = std::move(job)]() mutable {
            try {
                job(respond);
            } catch (const std::exception& error) {
                log_line(std::string("internal error: ") + error.what());
                respond(json_error(500, "Internal server error"));
            }
        });
    }

    std::int64_t now() const { return options.clock(); }

    const std::string& dummy_hash() {
        std::call_once(dummy_once, [this] {
            auto made = hash_password("not a password", options.cost);
            dummy = made ? std::move(*made) : std::string();
        });
        return dummy;
    }

    http_response storage_failure(std::string_view what, const std::string& error) const {
        log_line("storage failure (" + std::string(what) + "): " + error);
        return json_error(500, "Storage failure");
    }

    // The authenticated user, or the 401 answer.
    std::expected<user_record, http_response> authenticate(const http_request& req) {
        constexpr std::string_view scheme = "Bearer ";
        const auto& header = req.authorization;
        if (header.size() <= scheme.size() || !header.starts_with(scheme)) {
            auto answer = json_error(401, "A bearer access token is required");
            answer.headers.emplace_back("WWW-Authenticate", "Bearer");
            return std::unexpected(std::move(answer));
        }
        auto claims = verify_access_token(signing_key, std::string_view(header).substr(scheme.size()), now());
        if (!claims) {
            auto answer = json_error(401, claims.error());
            answer.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
            return std::unexpected(std::move(answer));
        }
        std::int64_t id = 0;
        const auto& sub = claims->subject;
        const auto [end, error] = std::from_chars(sub.data(), sub.data() + sub.size(), id);
        if (error != std::errc{} || end != sub.data() + sub.size()) {
            return std::unexpected(json_error(401, "Malformed access token"));
        }
        auto user = storage->find_user(id);
        if (!user) return std::unexpected(storage_failure("find user", user.error()));
        if (!*user) return std::unexpected(json_error(401, "The account of this access token no longer exists"));
        return std::move(**user);
    }

    // Checks the new account on a worker thread, then hashes its password on the registration thread.
    void register_account(const http_request& req, const responder& respond) {
        auto body = parse_object(req);
        if (!body) return respond(json_error(400, body.error()));
        auto first_name = string_member(*body, "first_name");
        auto last_name = string_member(*body, "last_name");
        auto username = string_member(*body, "username");
        auto password = string_member(*body, "password");
        for (const auto* member : {&first_name, &last_name, &username, &password}) {
            if (!*member) return respond(json_error(400, member->error()));
        }
        for (const auto& checked : {check_username(*username), check_person_name(*first_name, "first name"),
                                    check_person_name(*last_name, "last name"), check_new_password(*password)}) {
            if (!checked) return respond(json_error(400, checked.error()));
        }
        // The app shows this account every expected answer; it is made only with --add-reviewer.
        if (is_reserved_username(*username)) return respond(json_error(403, "This user name is reserved"));
        if (const auto wait = registrations.begin(req.peer, now())) {
            auto answer = json_error(429, "Too many new accounts from this address; try again later");
            answer.headers.emplace_back("Retry-After", std::to_string(*wait));
            return respond(std::move(answer));
        }
        auto key = *username_key(*username);
        // A taken name is told at once, without hashing.
        auto taken = storage->find_user(*username, key);
        if (!taken) return respond(storage_failure("find user", taken.error()));
        if (*taken) return respond(json_error(409, "The user name is already taken"));
        run_on(registering, respond,
               [this,
                account = new_user{.first_name = std::move(*first_name),
                                   .last_name = std::move(*last_name),
                                   .username = std::move(*username),
                                   .username_key = std::move(key),
                                   .password_hash = {}},
                password = std::move(*password)](const responder& answer) mutable {
                   answer(create_account(std::move(account), password));
               });
    }

    http_response create_account(new_user account, const std::string& password) {
        auto hash = hash_password(password, options.cost);
        if (!hash) return json_error(500, "Password hashing failed");
        account.password_hash = std::move(*hash);
        auto id = storage->create_user(account);
        if (!id) return storage_failure("create user", id.error());
        if (!*id) return json_error(409, "The user name is already taken");
        return json_answer(201, {{"user_id", std::to_string(**id)}, {"username", account.username}});
    }

    // On a login thread. `delayed`: the attempt has already waited out its address's delay.
    void login(const http_request& req, const responder& respond, bool delayed) {
        auto body = parse_object(req);
        if (!body) return respond(json_error(400, body.error()));
        auto username = string_member(*body, "username");
        auto password = string_member(*body, "password");
        if (!username) return respond(json_error(400, username.error()));
        if (!password) return respond(json_error(400, password.error()));
        const auto key = login_key(*username);
        if (!key) return respond(text_answer(401, "Invalid username or password"));

        const auto started = now();
        const auto verdict = logins->begin(*key, req.peer, started, delayed);
        if (!verdict) return respond(storage_failure("count login attempt", verdict.error()));
        if (verdict->refused_for) {
            auto answer = json_error(429, "Too many login attempts; try again later");
            answer.headers.emplace_back("Retry-After", std::to_string(*verdict->refused_for));
            return respond(std::move(answer));
        }
        if (verdict->delay.count() > 0) {
            // Waits on a timer, not on a login thread, so the wait holds up nobody else.
            auto timer = std::make_shared<boost::asio::steady_timer>(work.get_executor(), verdict->delay);
            timer->async_wait(
                [this, timer, req, respond](const boost::system::error_code&) { enqueue_login(req, respond, true); });
            return;
        }
        auto user = storage->find_user(*username, *key);
        if (!user) return respond(storage_failure("find user", user.error()));
        const bool matches = verify_password(*password, *user ? (*user)->password_hash : dummy_hash());
        if (!*user || !matches) return respond(text_answer(401, "Invalid username or password"));
        logins->succeeded(*key, req.peer, started);
        auto token = random_bytes(k_refresh_token_bytes);
        if (!token) return respond(json_error(500, "Token generation failed"));
        const auto text = base::base64url_encode(*token);
        const auto issued_at = now();
        auto stored = storage->add_refresh_token((*user)->id, base::to_hex(sha256(text)),
                                                 issued_at + options.refresh_token_lifetime, issued_at);
        if (!stored) return respond(storage_failure("add refresh token", stored.error()));
        respond(text_answer(200, text));
    }

    http_response validate(const http_request& req) {
        auto body = parse_object(req);
        if (!body) return json_error(400, body.error());
        auto token = string_member(*body, "token");
        if (!token) return json_error(400, token.error());
        auto owner = storage->refresh_token_owner(base::to_hex(sha256(*token)), now());
        if (!owner) return storage_failure("refresh token owner", owner.error());
        if (!*owner) return json_error(401, "The refresh token is not valid or has expired");
        const auto user_id = std::to_string(**owner);
        return json_answer(
            200, {{"jwt_token", sign_access_token(signing_key, user_id, now(), options.access_token_lifetime)},
                  {"user_id", user_id},
                  {"valid", true}});
    }

    http_response fetch_account(const http_request& req) {
        const auto user = authenticate(req);
        if (!user) return user.error();
        json info = json::object();
        info["first_name"] = user->first_name;
        info["last_name"] = user->last_name;
        info["username"] = user->username;
        return json_answer(200, info);
    }

    // Every /students/skills request; `rest` is what follows "students/skills" in the raw path.
    http_response skills(const http_request& req, std::span<const std::string_view> rest) {
        const auto user = authenticate(req);
        if (!user) return user.error();
        if (req.method == "GET" && (rest.empty() || (rest.size() == 1 && rest[0].empty()))) {
            return list_progressions(user->id);
        }
        if (req.method == "GET" && rest.size() == 1 && rest[0] == "history") return list_logged_skills(user->id);
        if (rest.size() != 2) return json_error(404, "Not found");

        const bool history = req.method == "GET" && rest[1] == "history";
        const bool performance = req.method == "PATCH" && rest[1] == "performance";
        const bool log = req.method == "POST" && rest[1] == "log";
        if (!history && !performance && !log) return json_error(404, "Not found");
        auto skill = name_from_segment(rest[0], "skill");
        if (!skill) return json_error(400, skill.error());
        if (history) return skill_history(user->id, *skill);
        if (performance) return record_performance(user->id, *skill, req);
        return log_skill(user->id, *skill, req);
    }

    http_response list_progressions(std::int64_t user_id) {
        auto rows = storage->progressions(user_id);
        if (!rows) return storage_failure("progressions", rows.error());
        json out = json::array();
        for (const auto& row : *rows) {
            out.push_back({{"skill_name", row.skill_name}, {"progression", row.progression}});
        }
        return json_answer(200, out);
    }

    http_response list_logged_skills(std::int64_t user_id) {
        auto names = storage->logged_skills(user_id);
        if (!names) return storage_failure("logged skills", names.error());
        return json_answer(200, *names);
    }

    http_response skill_history(std::int64_t user_id, const std::string& skill) {
        auto rows = storage->skill_history(user_id, skill);
        if (!rows) return storage_failure("skill history", rows.error());
        json out = json::array();
        for (const auto& row : *rows) {
            json entry = json::object();
            entry["skill_name"] = row.skill_name;
            entry["progression"] = row.progression;
            entry["recorded_at"] = iso8601_utc(row.recorded_at);
            out.push_back(std::move(entry));
        }
        return json_answer(200, out);
    }

    http_response record_performance(std::int64_t user_id, const std::string& skill, const http_request& req) {
        auto body = parse_object(req);
        if (!body) return json_error(400, body.error());
        const auto correct = body->find("correct");
        if (correct == body->end()) return json_error(400, "Missing member \"correct\"");
        if (!correct->is_boolean()) return json_error(400, "Member \"correct\" must be a boolean");
        auto key = idempotency_key(req);
        if (!key) return json_error(400, key.error());
        const bkt_parameters parameters;
        auto next = storage->observe_once(user_id, skill, correct->get<bool>(),
                                          [&](std::optional<double> current, bool right) {
                                              return bkt_update(current.value_or(parameters.prior), right, parameters);
                                          },
                                          {.key = *key, .now = now()});
        if (!next) return storage_failure("observe", next.error());
        if (!*next) return bound_answer(next->error());
        auto answer = json_answer(200, {{"skill_name", skill}, {"progression", (*next)->value}});
        if (auto refused = repeat_answer(**next, answer)) return *refused;
        return answer;
    }

    // 429: the student reached one of its bounds, and the write changed nothing.
    http_response bound_answer(bound_reached reached) const {
        const auto& bounds = storage->bounds();
        if (reached == bound_reached::skills) {
            return json_error(429, "This account already has " + std::to_string(bounds.skills) +
                                       " skills, the most one account may have; a new skill is refused");
        }
        return json_error(429, "This skill already has " + std::to_string(bounds.log_entries_per_day) +
                                   " history entries from the last 24 hours, the most allowed; try again later");
    }

    http_response log_skill(std::int64_t user_id, const std::string& skill, const http_request& req) {
        auto key = idempotency_key(req);
        if (!key) return json_error(400, key.error());
        // A skill never observed is logged at the prior: that is what the model believes of it.
        auto entry = storage->log_progression_once(user_id, skill, bkt_parameters{}.prior, {.key = *key, .now = now()});
        if (!entry) return storage_failure("log progression", entry.error());
        if (!*entry) return bound_answer(entry->error());
        json out = json::object();
        const auto& written = (*entry)->value;
        out["skill_name"] = written.skill_name;
        out["progression"] = written.progression;
        out["recorded_at"] = iso8601_utc(written.recorded_at);
        auto answer = json_answer(201, out);
        if (auto refused = repeat_answer(**entry, answer)) return *refused;
        return answer;
    }

    http_response modules(const http_request& req) {
        if (auto user = authenticate(req); !user) return user.error();
        return json_answer(200, topic_names());
    }

    http_response generate(const http_request& req, std::string_view segment, question_style style) {
        if (auto user = authenticate(req); !user) return user.error();
        auto topic = name_from_segment(segment, "topic");
        if (!topic) return json_error(400, topic.error());

        const auto amount_text = query_parameter(req.target, "amount");
        if (!amount_text) return json_error(400, "The query parameter \"amount\" is required");
        const auto amount = parse_unsigned(*amount_text);
        if (!amount || *amount > k_max_amount) {
            return json_error(400, "The query parameter \"amount\" must be a whole number from 0 to 50");
        }
        std::optional<std::vector<question_pair>> questions;
        if (const auto seed_text = query_parameter(req.target, "seed")) {
            const auto seed = parse_unsigned(*seed_text);
            if (!seed) return json_error(400, "The query parameter \"seed\" must be a whole number");
            std::mt19937_64 engine(*seed);
            questions = generate_questions(*topic, *amount, style, engine);
        } else {
            const std::scoped_lock lock(rng_mutex);
            questions = generate_questions(*topic, *amount, style, rng);
        }
        if (!questions) return json_error(404, "Unknown topic \"" + *topic + "\"");
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& q : *questions) out.push_back(question_record(q));
        return {.status = 200,
                .content_type = "application/json",
                .body = out.dump(-1, ' ', false, json::error_handler_t::replace),
                .headers = {}};
    }

    // Picks the endpoint from the method and the raw path segments; any number of segments is safe.
    http_response route(const http_request& req) {
        const auto segments = raw_segments(req.target);
        const std::span<const std::string_view> all(segments);
        const auto is = [&](std::initializer_list<std::string_view> path) { return std::ranges::equal(all, path); };
        const bool get = req.method == "GET";
        const bool post = req.method == "POST";
        if (post && is({"accounts", "validate"})) return validate(req);
        if (get && is({"accounts", "fetch"})) return fetch_account(req);
        if ((get || post || req.method == "PATCH") && all.size() >= 2 && all[0] == "students" && all[1] == "skills") {
            return skills(req, all.subspan(2));
        }
        if (get && is({"modules"})) return modules(req);
        if (get && all.size() == 2 && all[0] == "generate") return generate(req, all[1], question_style::plain);
        if (get && all.size() == 2 && all[0] == "generate_word") return generate(req, all[1], question_style::word);
        return json_error(404, "Not found");
    }

    void handle(http_request req, responder respond) {
        switch (lane_of(req)) {
            case lane::login:
                return enqueue_login(std::move(req), std::move(respond), false);
            case lane::registration:
                return run_on(work, std::move(respond),
                              [this, req = std::move(req)](const responder& answer) { register_account(req, answer); });
            case lane::other:
                if (!within_budget(req)) return hold_over_budget(std::move(respond));
                return run_on(work, std::move(respond),
                              [this, req = std::move(req)](const responder& answer) { answer(route(req)); });
        }
    }

    // False when the request carries a valid access token whose student has used up its request budget. Checks
    // the signature only (no storage), on the I/O thread; the handler authenticates in full.
    bool within_budget(const http_request& req) {
        constexpr std::string_view scheme = "Bearer ";
        if (!req.authorization.starts_with(scheme)) return true;
        const auto claims =
            verify_access_token(signing_key, std::string_view(req.authorization).substr(scheme.size()), now());
        if (!claims) return true;
        std::int64_t id = 0;
        const auto& sub = claims->subject;
        if (std::from_chars(sub.data(), sub.data() + sub.size(), id).ec != std::errc{}) return true;
        return requests.take(id, std::chrono::steady_clock::now());
    }

    // Answers 429 after a second on a timer (holding no thread), so a student who asks without pause is slowed to
    // what it keeps in flight instead of being answered as fast as it can ask.
    void hold_over_budget(responder respond) {
        auto timer = std::make_shared<boost::asio::steady_timer>(work.get_executor(), std::chrono::seconds(1));
        timer->async_wait([timer, respond = std::move(respond)](const boost::system::error_code&) {
            auto answer = json_error(429, "Too many requests from this account; try again in a moment");
            answer.headers.emplace_back("Retry-After", "1");
            respond(std::move(answer));
        });
    }

    // Logins wait in one bounded queue, served in arrival order by the hashing threads. When it is full
    // the client is told when to come back rather than queued for minutes. `delayed`: the login has
    // waited out its address's delay and comes back for its turn.
    void enqueue_login(http_request req, responder respond, bool delayed) {
        const auto waiting = hash_queue.fetch_add(1);
        if (waiting >= options.login_queue) {
            hash_queue.fetch_sub(1);
            const auto seconds =
                (static_cast<std::int64_t>(waiting) * hash_ms.load() / static_cast<std::int64_t>(k_hashing_threads) +
                 999) /
                1000;
            auto busy = json_error(503, "Too many sign-ins at once; try again in a moment");
            busy.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, seconds)));
            respond(std::move(busy));
            return;
        }
        boost::asio::post(hashing, [this, req = std::move(req), respond = std::move(respond), delayed] {
            hash_queue.fetch_sub(1);
            // A client that gave up while waiting costs no hash; nobody reads this answer.
            if (req.client_gone && req.client_gone()) {
                respond(json_error(503, "The client closed the connection before its turn"));
                return;
            }
            const auto started = std::chrono::steady_clock::now();
            // Set when the answer is given on this thread; a login sent to wait out a delay is not timed.
            auto answered = std::make_shared<bool>(false);
            const responder timed = [answered, respond](http_response made) {
                *answered = true;
                respond(std::move(made));
            };
            try {
                login(req, timed, delayed);
            } catch (const std::exception& error) {
                log_line(std::string("internal error: ") + error.what());
                respond(json_error(500, "Internal server error"));
                return;
            }
            if (!*answered) return;
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // A running mean of what one login costs, for Retry-After.
            hash_ms.store((hash_ms.load() * 7 + took.count()) / 8);
        });
    }
};

result<std::unique_ptr<server>> server::create(server_options options) {
    if (!options.clock) options.clock = system_clock_seconds;
    if (options.certificate_file.empty() != options.key_file.empty()) {
        return std::unexpected("--cert and --key go together");
    }
    auto st = std::make_unique<state>(std::move(options));
    const auto& dir = st->options.data_dir;
    if (auto made = make_private_directory(dir); !made) return std::unexpected(made.error());

    auto tls = ensure_tls_files(dir);
    if (!tls) return std::unexpected(tls.error());
    st->tls = *tls;
    auto storage = open_store(st->options.database, dir, st->options.database_connections);
    if (!storage) return std::unexpected(storage.error());
    st->storage = std::move(*storage);
    st->storage->set_bounds(st->options.bounds);
    st->logins = st->storage->shared_login_book(st->options.logins);
    if (!st->logins) st->logins = std::make_unique<login_limiter>(st->options.logins);
    // One key for every instance of a district: the operator's file, else the shared database's,
    // else (SQLite, whose servers share the data directory) jwt.key.
    if (!st->options.signing_key_file.empty()) {
        auto key = read_signing_key(st->options.signing_key_file);
        if (!key) return std::unexpected(key.error());
        st->signing_key = std::move(*key);
    } else {
        auto shared = st->storage->shared_signing_key();
        if (!shared) return std::unexpected(shared.error());
        auto key = *shared ? result<std::string>(std::move(**shared)) : load_or_make_signing_key(dir / "jwt.key");
        if (!key) return std::unexpected(key.error());
        st->signing_key = std::move(*key);
    }
    // Accounts made before user names had comparison keys get theirs; a name whose key an older account holds
    // keeps working by its exact spelling.
    auto unkeyed = st->storage->fill_username_keys([](std::string_view name) {
        auto key = username_key(name);
        return key ? std::move(*key) : std::string(name);
    });
    if (!unkeyed) return std::unexpected(unkeyed.error());
    if (*unkeyed > 0) {
        log_line(std::to_string(*unkeyed) +
                 " account(s) share a user name with an older account in all but case or "
                 "normalisation; each still signs in by its exact name");
    }

    if (st->options.seed) {
        st->rng.seed(*st->options.seed);
    } else {
        std::random_device device;
        st->rng.seed((std::uint64_t{device()} << 32) | device());
    }

    tls_identity identity{.certificate_chain_file = st->tls.server_certificate.string(),
                          .private_key_file = st->tls.server_key.string()};
    if (!st->options.certificate_file.empty()) {
        identity = {.certificate_chain_file = st->options.certificate_file.string(),
                    .private_key_file = st->options.key_file.string()};
    }
    auto network = st->options.network;
    network.max_body_bytes = k_body_limit;
    auto http = https_server::create(identity, network, [raw = st.get()](http_request req, responder respond) {
        raw->handle(std::move(req), std::move(respond));
    });
    if (!http) return std::unexpected(http.error());
    st->http = std::move(*http);
    return std::unique_ptr<server>(new server(std::move(st)));
}

server::server(std::unique_ptr<state> state) : m_state(std::move(state)) {}

server::~server() {
    // Work still queued owns connections of the HTTPS server: end it first.
    m_state->stop_pools();
}

result<int> server::bind() {
    if (!m_state->options.unix_socket.empty()) {
        auto bound = m_state->http->listen_unix(m_state->options.unix_socket.string());
        if (!bound) return std::unexpected(bound.error());
        m_state->bound = *bound;
        return 0;
    }
    auto bound = m_state->http->listen(m_state->options.listen_address, m_state->options.port);
    if (!bound) return std::unexpected(bound.error());
    m_state->bound = *bound;
    const auto colon = bound->rfind(':');
    return std::stoi(bound->substr(colon + 1));
}

const std::string& server::address() const { return m_state->bound; }

void server::stop_on_signals() { m_state->http->stop_on_signals(); }

bool server::run() {
    m_state->http->run();
    // Requests not yet started when the connections were cut are dropped; one already running finishes.
    m_state->stop_pools();
    return true;
}

void server::stop() { m_state->http->stop(); }

const tls_files& server::tls() const { return m_state->tls; }

void server::handle(http_request request, responder respond) {
    m_state->handle(std::move(request), std::move(respond));
}

result<void> server::add_reviewer(const std::string& username, const std::string& password) {
    if (auto checked = check_username(username); !checked) return std::unexpected(checked.error());
    if (auto checked = check_new_password(password); !checked) return std::unexpected(checked.error());
    auto key = username_key(username);
    if (!key) return std::unexpected(key.error());
    const auto made = m_state->create_account(
        {.first_name = "Reviewer", .last_name = "", .username = username, .username_key = *key, .password_hash = {}},
        password);
    if (made.status == 201) return {};
    if (made.status == 409) return std::unexpected("The user name " + username + " is already taken");
    return std::unexpected("The account could not be made");
}

}  // namespace quorvix::server

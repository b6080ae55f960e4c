/*
 * Serves accounts, skill progress and generated questions over HTTPS. server::create builds one
 * shared state (files, signing key, store, random engine) and installs the routes; bind must
 * succeed before run, which blocks until stop is called from another thread. A client logs in for
 * a refresh token, trades it at validate for a short signed access token, and sends that with the
 * other requests, where authenticate turns it back into a user. Handlers run on the library's
 * worker threads and share the state, with a mutex around the shared random engine. Answers are
 * JSON, apart from the plain text of a login's token or refusal.
 */
#include "server.hpp"

#include "bkt.hpp"
#include "files.hpp"
#include "generators.hpp"
#include "jwt.hpp"
#include "store.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

namespace quorvix::server {

namespace {

using json = nlohmann::json;

// The 413 answer in install_routes spells this limit out as 64 KiB, so change the two together.
constexpr std::size_t k_body_limit = 64 * 1024;
// The error text in generate names this number, so change the two together.
constexpr std::size_t k_max_amount = 50;
// Counted in bytes after percent decoding: 200 ASCII letters fit, but only 100 letters that take
// two bytes each in UTF-8.
constexpr std::size_t k_max_name_bytes = 200;
// Both the size of a new key and the least that load_or_make_signing_key accepts from an existing
// file.
constexpr std::size_t k_signing_key_bytes = 32;
constexpr std::size_t k_refresh_token_bytes = 32;

// Strings that came from JSON are valid UTF-8, but names decoded from a URL may not be;
// replacing instead of throwing keeps one odd byte from turning into a 500.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump(body), "application/json");
}

// Gives each JSON error the same shape, an object with one "detail" member. It returns void, so a
// handler can write "return send_error(...)" to answer and leave in one statement.
void send_error(httplib::Response& res, int status, std::string_view detail) {
    send_json(res, status, {{"detail", detail}});
}

// 0 becomes "1970-01-01T00:00:00Z". gmtime_r fills a local struct, where gmtime would share one
// buffer between the worker threads.
std::string iso8601_utc(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, length};
}

// Reads the lead byte for the sequence length, gathers six bits from each following byte and then
// checks the resulting code point. For C3 A9 the lead byte gives 3, the next gives 0x29, and 3 *
// 64 + 0x29 is 0xE9, which is accepted.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence sits at i + extra, so a text that ends before it is cut
        // off in mid-character.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // The smallest code point that needs each length; index 0 is only a filler. C0 AF decodes
        // to 0x2F, which is below 0x80 and so refused as an overlong form. Surrogates and values
        // past 0x10FFFF are refused too.
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

// Returns -1 for a character that is not a hex digit, which percent_decode takes as a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes exactly once; "+" stays "+" because this is a path, not a form.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the percent sign, so a text ending in "%" or "%4"
        // is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The decoded byte goes straight to the output
        // and is not looked at again, so "%2541" ends as "%41".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// cpp-httplib 0.11 decodes the whole path before routing, so "a%2Fb" would look like two
// segments there; the names are therefore cut from the raw request target instead.
std::vector<std::string_view> raw_segments(std::string_view target) {
    // Without a "?" find returns npos and substr keeps the whole target. The segments are views
    // into the request's own string, so they must not outlive the request.
    target = target.substr(0, target.find('?'));
    std::vector<std::string_view> segments;
    // "/students/skills/a%2Fb/log" gives four segments with the escape still in place. A trailing
    // slash gives an empty last segment, which skills and generate rely on.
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
    // Decoding comes first so that the length, UTF-8 and control-character checks see the bytes
    // that will actually be used as the name.
    auto name = percent_decode(segment);
    if (!name) return std::unexpected("The " + std::string(what) + " name has a malformed percent escape");
    if (name->empty()) return std::unexpected("The " + std::string(what) + " name is empty");
    if (name->size() > k_max_name_bytes) return std::unexpected("The " + std::string(what) + " name is too long");
    if (!valid_utf8(*name)) return std::unexpected("The " + std::string(what) + " name is not valid UTF-8");
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, fall
    // below 0x20 and make each non-ASCII name look like a control character.
    for (const unsigned char c : *name) {
        if (c < 0x20 || c == 0x7f) {
            return std::unexpected("The " + std::string(what) + " name contains a control character");
        }
    }
    return std::move(*name);
}

// Parses a JSON object body; the error is the client-facing detail.
result<json> parse_object(const httplib::Request& req) {
    // The false argument turns exceptions off, so bad input, an empty body included, yields a
    // discarded value instead of a throw.
    auto body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return std::unexpected("The request body is not valid JSON");
    if (!body.is_object()) return std::unexpected("The request body must be a JSON object");
    return body;
}

// Tells a missing member from one of the wrong type; null counts as the wrong type. An empty
// string passes, so callers that need text must check for it.
result<std::string> string_member(const json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end()) return std::unexpected(std::string("Missing member \"") + name + "\"");
    if (!member->is_string()) return std::unexpected(std::string("Member \"") + name + "\" must be a string");
    return member->get<std::string>();
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    // from_chars takes no sign and no leading space, and reports overflow as an error. Comparing
    // the end pointer refuses trailing characters, so "12" passes while "-1", " 12" and "12x" do
    // not.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The clock that server::create installs when the options bring none.
std::int64_t system_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

result<std::string> load_or_make_signing_key(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        auto key = random_bytes(k_signing_key_bytes);
        if (!key) return std::unexpected(key.error());
        // When another server made the key first, this one keeps and reads that key instead.
        if (auto created = create_file_atomically(file, base64url_encode(*key), 0600); !created) {
            return std::unexpected(created.error());
        }
    }
    // The key is read back even right after it was created, so a new file and an old one go
    // through the same decoding and length check. Keeping the key across restarts keeps access
    // tokens signed earlier verifiable.
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    auto key = base64url_decode(*text);
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected("The signing key " + file.string() + " is damaged; remove it to make a new one");
    }
    return *key;
}

}  // namespace

// Members are destroyed in reverse order, so the HTTP server at the end goes first, while the
// store and the engine its handlers use still exist. Those handlers hold a pointer to this object,
// so it must stay at one address; the owning unique_ptr sees to that.
struct server::state {
    server_options options;
    tls_files tls;
    std::string signing_key;
    std::unique_ptr<store> storage;
    // Verifying against this when the user name is unknown makes both login failures take as long.
    std::string dummy_hash;
    // Guards rng, whose state changes with each draw and which the worker threads share.
    std::mutex rng_mutex;
    std::mt19937_64 rng;
    std::unique_ptr<httplib::SSLServer> http;

    // Token expiry and log times all read the clock through here, so a clock set in the options
    // governs them together.
    std::int64_t now() const { return options.clock(); }

    // The authenticated user, or nullopt after writing the 401 answer.
    std::optional<user_record> authenticate(const httplib::Request& req, httplib::Response& res) {
        const auto header = req.get_header_value("Authorization");
        constexpr std::string_view scheme = "Bearer ";
        // A missing header reads as an empty string and fails the length test, as does the scheme
        // with nothing after it.
        if (header.size() <= scheme.size() || !header.starts_with(scheme)) {
            res.set_header("WWW-Authenticate", "Bearer");
            send_error(res, 401, "A bearer access token is required");
            return std::nullopt;
        }
        auto claims = verify_access_token(signing_key, std::string_view(header).substr(scheme.size()), now());
        if (!claims) {
            res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
            send_error(res, 401, claims.error());
            return std::nullopt;
        }
        std::int64_t id = 0;
        const auto& sub = claims->subject;
        // The subject is the user id in decimal, as validate wrote it with std::to_string; the
        // whole string must be a number.
        const auto [end, error] = std::from_chars(sub.data(), sub.data() + sub.size(), id);
        if (error != std::errc{} || end != sub.data() + sub.size()) {
            send_error(res, 401, "Malformed access token");
            return std::nullopt;
        }
        // The account is looked up on each request, so a token that has not yet expired stops
        // working once its account is gone. The outer result reports a storage failure, answered
        // with 500, and the inner optional says whether the user exists.
        auto user = storage->find_user(id);
        if (!user) {
            send_error(res, 500, "Storage failure");
            return std::nullopt;
        }
        if (!*user) {
            send_error(res, 401, "The account of this access token no longer exists");
            return std::nullopt;
        }
        return std::move(**user);
    }

    void register_account(const httplib::Request& req, httplib::Response& res) {
        auto body = parse_object(req);
        if (!body) return send_error(res, 400, body.error());
        auto first_name = string_member(*body, "first_name");
        auto last_name = string_member(*body, "last_name");
        auto username = string_member(*body, "username");
        auto password = string_member(*body, "password");
        // The members are checked in this order, so a request with several mistakes is told about
        // the first one only.
        for (const auto* member : {&first_name, &last_name, &username, &password}) {
            if (!*member) return send_error(res, 400, member->error());
        }
        if (username->empty()) return send_error(res, 400, "The user name must not be empty");
        if (password->empty()) return send_error(res, 400, "The password must not be empty");

        // Only the hash is handed to the store, not the password itself.
        auto hash = hash_password(*password, options.cost);
        if (!hash) return send_error(res, 500, "Password hashing failed");
        auto id = storage->create_user(
            {.first_name = *first_name, .last_name = *last_name, .username = *username, .password_hash = *hash});
        if (!id) return send_error(res, 500, "Storage failure");
        // An empty optional means the name is taken. The answer comes from the insertion itself; a
        // lookup made beforehand could be out of date by the time the row is added.
        if (!*id) return send_error(res, 409, "The user name is already taken");
        send_json(res, 201, {{"user_id", std::to_string(**id)}, {"username", *username}});
    }

    void login(const httplib::Request& req, httplib::Response& res) {
        auto body = parse_object(req);
        if (!body) return send_error(res, 400, body.error());
        auto username = string_member(*body, "username");
        auto password = string_member(*body, "password");
        if (!username) return send_error(res, 400, username.error());
        if (!password) return send_error(res, 400, password.error());

        auto user = storage->find_user(*username);
        if (!user) return send_error(res, 500, "Storage failure");
        // Runs before the user is tested, so an unknown name costs a password check as well.
        const bool matches = verify_password(*password, *user ? (*user)->password_hash : dummy_hash);
        // The test for the user is needed besides the match: the dummy hash comes from a real
        // password, and typing that one for an unknown name would match with no user record to
        // read below.
        if (!*user || !matches) {
            res.status = 401;
            res.set_content("Invalid username or password", "text/plain");
            return;
        }
        auto token = random_bytes(k_refresh_token_bytes);
        if (!token) return send_error(res, 500, "Token generation failed");
        const auto text = base64url_encode(*token);
        // One clock reading serves as both issue time and base of the expiry, so the two differ by
        // exactly the lifetime: issued at 1000 with a lifetime of 600, the token expires at 1600.
        const auto issued_at = now();
        // The store gets the SHA-256 of the encoded text, not of the raw bytes, because validate
        // hashes the text as the client sends it back.
        auto stored = storage->add_refresh_token((*user)->id, to_hex(sha256(text)),
                                                 issued_at + options.refresh_token_lifetime, issued_at);
        if (!stored) return send_error(res, 500, "Storage failure");
        res.status = 200;
        res.set_content(text, "text/plain");
    }

    // Trades a refresh token for a signed access token. The answer holds no new refresh token, so
    // the client keeps the one from its login.
    void validate(const httplib::Request& req, httplib::Response& res) {
        auto body = parse_object(req);
        if (!body) return send_error(res, 400, body.error());
        auto token = string_member(*body, "token");
        if (!token) return send_error(res, 400, token.error());
        // Must hash and encode exactly as login does, or no stored token would be found.
        auto owner = storage->refresh_token_owner(to_hex(sha256(*token)), now());
        if (!owner) return send_error(res, 500, "Storage failure");
        if (!*owner) return send_error(res, 401, "The refresh token is not valid or has expired");
        const auto user_id = std::to_string(**owner);
        send_json(res, 200,
                  {{"jwt_token", sign_access_token(signing_key, user_id, now(), options.access_token_lifetime)},
                   {"user_id", user_id},
                   {"valid", true}});
    }

    void fetch_account(const httplib::Request& req, httplib::Response& res) {
        const auto user = authenticate(req, res);
        if (!user) return;
        // The fields are picked one by one so that the password hash in the user record stays out
        // of the answer.
        json info = json::object();
        info["first_name"] = user->first_name;
        info["last_name"] = user->last_name;
        info["username"] = user->username;
        send_json(res, 200, info);
    }

    // Every /students/skills request; the method and the raw segments choose the action.
    void skills(const httplib::Request& req, httplib::Response& res) {
        const auto user = authenticate(req, res);
        if (!user) return;
        const auto segments = raw_segments(req.target);
        // segments[0..1] are "students", "skills"; what follows picks the action.
        const auto rest = std::vector<std::string_view>(segments.begin() + 2, segments.end());
        // "/students/skills" leaves nothing here and "/students/skills/" leaves one empty segment;
        // both list the progressions.
        if (req.method == "GET" && (rest.empty() || (rest.size() == 1 && rest[0].empty()))) {
            return list_progressions(user->id, res);
        }
        // With a single segment "history" is the action, not a skill. A skill of that name is
        // still reached, as "/students/skills/history/history".
        if (req.method == "GET" && rest.size() == 1 && rest[0] == "history") return list_logged_skills(user->id, res);
        if (rest.size() != 2) return send_error(res, 404, "Not found");

        // The action is settled before the name is decoded, so an unknown action answers 404
        // whatever the name, and a bad name under a known action answers 400.
        const bool history = req.method == "GET" && rest[1] == "history";
        const bool performance = req.method == "PATCH" && rest[1] == "performance";
        const bool log = req.method == "POST" && rest[1] == "log";
        if (!history && !performance && !log) return send_error(res, 404, "Not found");
        auto skill = name_from_segment(rest[0], "skill");
        if (!skill) return send_error(res, 400, skill.error());
        if (history) return skill_history(user->id, *skill, res);
        if (performance) return record_performance(user->id, *skill, req, res);
        log_skill(user->id, *skill, res);
    }

    void list_progressions(std::int64_t user_id, httplib::Response& res) {
        auto rows = storage->progressions(user_id);
        if (!rows) return send_error(res, 500, "Storage failure");
        // Starting from an array makes a student without rows get [] rather than null.
        json out = json::array();
        for (const auto& row : *rows) {
            out.push_back({{"skill_name", row.skill_name}, {"progression", row.progression}});
        }
        send_json(res, 200, out);
    }

    void list_logged_skills(std::int64_t user_id, httplib::Response& res) {
        auto names = storage->logged_skills(user_id);
        if (!names) return send_error(res, 500, "Storage failure");
        send_json(res, 200, *names);
    }

    void skill_history(std::int64_t user_id, const std::string& skill, httplib::Response& res) {
        auto rows = storage->skill_history(user_id, skill);
        if (!rows) return send_error(res, 500, "Storage failure");
        json out = json::array();
        for (const auto& row : *rows) {
            json entry = json::object();
            entry["skill_name"] = row.skill_name;
            entry["progression"] = row.progression;
            entry["recorded_at"] = iso8601_utc(row.recorded_at);
            out.push_back(std::move(entry));
        }
        send_json(res, 200, out);
    }

    void record_performance(std::int64_t user_id, const std::string& skill, const httplib::Request& req,
                            httplib::Response& res) {
        auto body = parse_object(req);
        if (!body) return send_error(res, 400, body.error());
        const auto correct = body->find("correct");
        if (correct == body->end()) return send_error(res, 400, "Missing member \"correct\"");
        // Only true and false are taken; 1 or "true" is refused rather than converted.
        if (!correct->is_boolean()) return send_error(res, 400, "Member \"correct\" must be a boolean");
        const bkt_parameters parameters;
        // The update rule is passed to the store, which supplies the current value, so no earlier
        // reading is held here. A skill without a value starts from the prior. The lambda refers
        // to the local parameters and must not be kept beyond the call.
        auto next =
            storage->observe(user_id, skill, correct->get<bool>(), [&](std::optional<double> current, bool right) {
                return bkt_update(current.value_or(parameters.prior), right, parameters);
            });
        if (!next) return send_error(res, 500, "Storage failure");
        send_json(res, 200, {{"skill_name", skill}, {"progression", *next}});
    }

    // Reads nothing from the request body: the store supplies the progression and the clock the
    // time. The answer is built from the entry the store returns.
    void log_skill(std::int64_t user_id, const std::string& skill, httplib::Response& res) {
        // A skill never observed is logged at the prior: that is what the model believes of it.
        auto entry = storage->log_progression(user_id, skill, bkt_parameters{}.prior, now());
        if (!entry) return send_error(res, 500, "Storage failure");
        json out = json::object();
        out["skill_name"] = entry->skill_name;
        out["progression"] = entry->progression;
        out["recorded_at"] = iso8601_utc(entry->recorded_at);
        send_json(res, 201, out);
    }

    void modules(const httplib::Request& req, httplib::Response& res) {
        // Only a valid login matters here; authenticate has already written the answer when it
        // fails.
        if (!authenticate(req, res)) return;
        send_json(res, 200, topic_names());
    }

    // Serves both generator routes, which differ only in the style passed in.
    void generate(const httplib::Request& req, httplib::Response& res, question_style style) {
        if (!authenticate(req, res)) return;
        const auto segments = raw_segments(req.target);
        // "/generate/a/b" has three segments and answers 404, while "/generate/" has an empty
        // second one and goes on to the 400 for an empty name.
        if (segments.size() != 2) return send_error(res, 404, "Not found");
        auto topic = name_from_segment(segments[1], "topic");
        if (!topic) return send_error(res, 400, topic.error());

        if (!req.has_param("amount")) return send_error(res, 400, "The query parameter \"amount\" is required");
        const auto amount = parse_unsigned(req.get_param_value("amount"));
        // 0 and 50 are both accepted. A negative number has already failed in parse_unsigned, so
        // it cannot wrap round to a large one.
        if (!amount || *amount > k_max_amount) {
            return send_error(res, 400, "The query parameter \"amount\" must be a whole number from 0 to 50");
        }
        std::optional<std::vector<question_pair>> questions;
        if (req.has_param("seed")) {
            const auto seed = parse_unsigned(req.get_param_value("seed"));
            if (!seed) return send_error(res, 400, "The query parameter \"seed\" must be a whole number");
            // A seed given by the client gets an engine of its own, which starts in the same state
            // each time, needs no lock and leaves the shared sequence untouched.
            std::mt19937_64 engine(*seed);
            questions = generate_questions(*topic, *amount, style, engine);
        } else {
            // The lock covers only the drawing of questions and is released before the JSON is
            // built.
            const std::scoped_lock lock(rng_mutex);
            questions = generate_questions(*topic, *amount, style, rng);
        }
        // An empty optional is the generator's sign for a topic it does not know.
        if (!questions) return send_error(res, 404, "Unknown topic \"" + *topic + "\"");
        json out = json::array();
        for (const auto& q : *questions) {
            json pair = json::object();
            pair["question"] = q.question;
            pair["answer"] = q.answer;
            out.push_back(std::move(pair));
        }
        send_json(res, 200, out);
    }

    void install_routes() {
        auto& s = *http;
        s.set_payload_max_length(k_body_limit);
        // Each lambda keeps a pointer to this state, so the state must live as long as the HTTP
        // server does.
        s.Post("/accounts/register", [this](const auto& req, auto& res) { register_account(req, res); });
        s.Post("/accounts/login", [this](const auto& req, auto& res) { login(req, res); });
        s.Post("/accounts/validate", [this](const auto& req, auto& res) { validate(req, res); });
        s.Get("/accounts/fetch", [this](const auto& req, auto& res) { fetch_account(req, res); });

        // [\s\S] rather than "." because a decoded name may hold a line break, which "." skips.
        const std::string skills_pattern = R"(/students/skills(/[\s\S]*)?)";
        // The three methods share one pattern, and skills tells them apart by req.method. The
        // library matches the decoded path, while the handler cuts its names from the raw target.
        s.Get(skills_pattern, [this](const auto& req, auto& res) { skills(req, res); });
        s.Patch(skills_pattern, [this](const auto& req, auto& res) { skills(req, res); });
        s.Post(skills_pattern, [this](const auto& req, auto& res) { skills(req, res); });

        s.Get("/modules", [this](const auto& req, auto& res) { modules(req, res); });
        s.Get(R"(/generate/[\s\S]*)",
              [this](const auto& req, auto& res) { generate(req, res, question_style::plain); });
        s.Get(R"(/generate_word/[\s\S]*)",
              [this](const auto& req, auto& res) { generate(req, res, question_style::word); });

        // Errors that no handler answered (unknown path, body too large, unreadable request)
        // still get the JSON body every client of these services expects.
        s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // This hook also runs for error statuses the handlers set themselves; without this
            // test their specific messages would be replaced by the general ones below.
            if (!res.body.empty()) return;
            switch (res.status) {
                case 404:
                    return send_error(res, 404, "Not found");
                case 413:
                    return send_error(res, 413, "The request body is larger than 64 KiB");
                case 414:
                    return send_error(res, 414, "The request target is too long");
                case 400:
                    // cpp-httplib answers 400 itself for a request it cannot read, such as a POST
                    // without Content-Length.
                    return send_error(res, 400, "The request could not be read");
                default:
                    return send_error(res, res.status, "The request could not be handled");
            }
        });
        // The client learns only that the request failed; the exception's own text is not sent.
        s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            send_error(res, 500, "Internal server error");
        });
    }
};

result<std::unique_ptr<server>> server::create(server_options options) {
    // Done before the options are moved into the state, where now() calls the clock without
    // testing it.
    if (!options.clock) options.clock = system_clock_seconds;
    auto st = std::make_unique<state>();
    st->options = std::move(options);
    const auto& dir = st->options.data_dir;
    // The directory comes first because the TLS files, the signing key and the store are all
    // placed or looked up under it.
    if (auto made = make_private_directory(dir); !made) return std::unexpected(made.error());

    auto tls = ensure_tls_files(dir);
    if (!tls) return std::unexpected(tls.error());
    st->tls = *tls;
    auto key = load_or_make_signing_key(dir / "jwt.key");
    if (!key) return std::unexpected(key.error());
    st->signing_key = std::move(*key);
    auto storage = open_store(st->options.database, dir);
    if (!storage) return std::unexpected(storage.error());
    st->storage = std::move(*storage);
    // Hashed at the same cost as real accounts, since the time of a check depends on the cost;
    // another cost would make unknown names stand out.
    auto dummy = hash_password("not a password", st->options.cost);
    if (!dummy) return std::unexpected(dummy.error());
    st->dummy_hash = std::move(*dummy);

    // A fixed seed makes the shared engine start alike on each run.
    if (st->options.seed) {
        st->rng.seed(*st->options.seed);
    } else {
        std::random_device device;
        // random_device gives 32 bits a call, so two draws fill the 64-bit seed. The first is
        // widened before the shift, because shifting a 32-bit value by 32 is undefined.
        st->rng.seed((std::uint64_t{device()} << 32) | device());
    }

    st->http = std::make_unique<httplib::SSLServer>(st->tls.server_certificate.c_str(), st->tls.server_key.c_str());
    // The constructor cannot return an error, so a certificate or key that would not load shows up
    // only here.
    if (!st->http->is_valid()) return std::unexpected("Cannot load the TLS certificate and key");
    st->install_routes();
    return std::unique_ptr<server>(new server(std::move(st)));
}

server::server(std::unique_ptr<state> state) : m_state(std::move(state)) {}

// Defined here, where state is a complete type, which the unique_ptr needs in order to delete it.
server::~server() = default;

// Listens on the loopback address only. Port 0 lets the system choose a free port, and the result
// is the port actually bound, which the caller needs in order to announce it.
result<int> server::bind() {
    auto& http = *m_state->http;
    if (m_state->options.port == 0) {
        const int port = http.bind_to_any_port("127.0.0.1");
        if (port <= 0) return std::unexpected("Cannot bind a port on 127.0.0.1");
        return port;
    }
    if (!http.bind_to_port("127.0.0.1", m_state->options.port)) {
        return std::unexpected("Cannot bind 127.0.0.1:" + std::to_string(m_state->options.port));
    }
    return m_state->options.port;
}

// Needs a successful bind first and blocks until the server stops; false means that listening
// ended with an error.
bool server::run() { return m_state->http->listen_after_bind(); }

// Meant for a thread other than the one inside run(), since that one is blocked.
void server::stop() { m_state->http->stop(); }

// The reference points into the server's state and is valid only as long as the server exists.
const tls_files& server::tls() const { return m_state->tls; }

}  // namespace quorvix::server

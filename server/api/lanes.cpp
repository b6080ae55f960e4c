#include "api/service.hpp"

#include "accounts/jwt.hpp"
#include "accounts/passwords.hpp"

#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace quorvix::server {

namespace {

// Lowers the calling thread's scheduling priority (Linux's nice value is per thread).
void lower_this_threads_priority(int nice_value) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_value);
}

// Runs a matched route on the calling thread: the student first, for a route that needs one.
void run_route(service& svc, const route& to, api_request& req, const responder& respond) {
    if (to.needs == access::token) {
        if (!req.bearer) return respond(req.bearer.error());
        auto user = svc.storage->find_user(*req.bearer);
        if (!user) return respond(svc.storage_failure("find user", user.error()));
        if (!*user) return respond(json_error(401, "The account of this access token no longer exists"));
        req.user = std::move(**user);
    }
    to.call(svc, req, respond);
}

// Answers 429 after a second on a timer (holding no thread), so a student who asks without pause is slowed to
// what it keeps in flight instead of being answered as fast as it can ask.
void hold_over_budget(service& svc, responder respond) {
    auto timer = std::make_shared<boost::asio::steady_timer>(svc.work.get_executor(), std::chrono::seconds(1));
    timer->async_wait([timer, respond = std::move(respond)](const boost::system::error_code&) {
        auto answer = json_error(429, "Too many requests from this account; try again in a moment");
        answer.headers.emplace_back("Retry-After", "1");
        respond(std::move(answer));
    });
}

}  // namespace

service::service(server_options opts) : options(std::move(opts)) {
    boost::asio::post(registering, [] { lower_this_threads_priority(10); });
}

void service::stop_pools() {
    for (auto* pool : {&hashing, &registering, &work}) pool->stop();
    for (auto* pool : {&hashing, &registering, &work}) pool->join();
}

const std::string& service::dummy_hash() {
    std::call_once(dummy_once, [this] {
        auto made = hash_password("not a password", options.cost);
        dummy = made ? std::move(*made) : std::string();
    });
    return dummy;
}

http_response service::storage_failure(std::string_view what, const std::string& error) const {
    log_line("storage failure (" + std::string(what) + "): " + error);
    return json_error(500, "Storage failure");
}

http_response service::bound_answer(bound_reached reached) const {
    const auto& bounds = storage->bounds();
    if (reached == bound_reached::skills) {
        return json_error(429, "This account already has " + std::to_string(bounds.skills) +
                                   " skills, the most one account may have; a new skill is refused");
    }
    return json_error(429, "This skill already has " + std::to_string(bounds.log_entries_per_day) +
                               " history entries from the last 24 hours, the most allowed; try again later");
}

bearer_check check_bearer(const service& svc, const http_request& req) {
    constexpr std::string_view scheme = "Bearer ";
    const auto& header = req.authorization;
    if (header.size() <= scheme.size() || !header.starts_with(scheme)) {
        auto answer = json_error(401, "A bearer access token is required");
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
        return std::unexpected(std::move(answer));
    }
    auto claims = verify_access_token(svc.signing_key, std::string_view(header).substr(scheme.size()), svc.now());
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
    return id;
}

void service::handle(http_request http, responder respond) {
    api_request req;
    req.http = std::move(http);
    const route& to = match_route(req);
    switch (to.runs_on) {
        case lane::login:
            return enqueue_login(std::move(req), to.call, std::move(respond));
        case lane::registration:
            break;
        case lane::other:
            // The token is verified here, once: its student's request budget is checked before any work is done,
            // and the handler gets the verified id.
            req.bearer = check_bearer(*this, req.http);
            if (req.bearer && !requests.take(*req.bearer, std::chrono::steady_clock::now())) {
                return hold_over_budget(*this, std::move(respond));
            }
            break;
    }
    run_on(work, std::move(respond),
           [this, &to, req = std::move(req)](const responder& answer) mutable { run_route(*this, to, req, answer); });
}

// Logins wait in one bounded queue, served in arrival order by the hashing threads. When it is full the client is
// told when to come back rather than queued for minutes.
void service::enqueue_login(api_request req, handler call, responder respond) {
    const auto waiting = hash_queue.fetch_add(1);
    if (waiting >= options.login_queue) {
        hash_queue.fetch_sub(1);
        const auto seconds =
            (static_cast<std::int64_t>(waiting) * hash_ms.load() / static_cast<std::int64_t>(k_hashing_threads) + 999) /
            1000;
        auto busy = json_error(503, "Too many sign-ins at once; try again in a moment");
        busy.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, seconds)));
        respond(std::move(busy));
        return;
    }
    boost::asio::post(hashing, [this, req = std::move(req), call, respond = std::move(respond)] {
        hash_queue.fetch_sub(1);
        // A client that gave up while waiting costs no hash; nobody reads this answer.
        if (req.http.client_gone && req.http.client_gone()) {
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
            call(*this, req, timed);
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

}  // namespace quorvix::server

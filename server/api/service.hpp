#pragma once
// Private to the api layer: what the handlers share (settings, storage, signing key, limits, the question
// generator) and the thread pools their routes' lanes run on.

#include "api/routes.hpp"
#include "api/server.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace quorvix::server {

inline constexpr std::size_t k_hashing_threads = 2;

struct service {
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

    explicit service(server_options opts);

    // Answers one request as the HTTPS layer hands it over (lanes.cpp); on an I/O thread.
    void handle(http_request req, responder respond);
    // Queues a login for `call` on the hashing threads, in arrival order, or answers 503 when too many wait.
    void enqueue_login(api_request req, handler call, responder respond);
    void stop_pools();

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

    [[nodiscard]] std::int64_t now() const { return options.clock(); }
    [[nodiscard]] const std::string& dummy_hash();
    // Logs the failure and gives the 500 answer.
    [[nodiscard]] http_response storage_failure(std::string_view what, const std::string& error) const;
    // 429: the student reached one of its bounds, and the write changed nothing.
    [[nodiscard]] http_response bound_answer(bound_reached reached) const;
};

// The access token of a request's Authorization header, verified: the student's id, or the 401 answer.
[[nodiscard]] bearer_check check_bearer(const service& svc, const http_request& req);

}  // namespace quorvix::server

#include "shell/main_loop.hpp"

#include <glib.h>

#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

namespace quorvix::shell {

namespace {

using job = std::move_only_function<void()>;

// No limit on commands running at once: a command never waits in a queue behind others, so a sign-out or a file
// command answers however many service requests are stalled (each of those ends by its own time limits).
constexpr int max_workers = -1;

// The edge between a job and GLib: an exception the job lets out is reported and goes no further. What the job
// holds is released with it afterwards, so a pending reply among it still answers the page.
void run_guarded(job& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        std::cerr << "quorvix: a background job failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "quorvix: a background job failed\n";
    }
}

// GLib holds each job as a plain pointer between these two calls; these are the only places that make or take one.
gpointer hand_to_glib(job fn) { return std::make_unique<job>(std::move(fn)).release(); }
std::unique_ptr<job> take_from_glib(gpointer data) { return std::unique_ptr<job>(static_cast<job*>(data)); }

void run_job(gpointer data, gpointer) {
    auto fn = take_from_glib(data);
    run_guarded(*fn);
}

GThreadPool* pool() {
    static std::once_flag once;
    static GThreadPool* instance = nullptr;
    std::call_once(once, [] { instance = g_thread_pool_new(run_job, nullptr, max_workers, FALSE, nullptr); });
    return instance;
}

}  // namespace

void post_to_main(std::move_only_function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            run_guarded(*static_cast<job*>(data));
            return G_SOURCE_REMOVE;
        },
        // Frees the job whether it ran or the loop ended first.
        hand_to_glib(std::move(fn)), [](gpointer data) { take_from_glib(data); });
}

void run_on_worker(std::move_only_function<void()> fn) {
    g_thread_pool_push(pool(), hand_to_glib(std::move(fn)), nullptr);
}

}  // namespace quorvix::shell

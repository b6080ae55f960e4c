#include "shell/main_loop.hpp"

#include <glib.h>

#include <mutex>

namespace quorvix::shell {

namespace {

using job = std::move_only_function<void()>;

// No limit on commands running at once: a command never waits in a queue behind others, so a sign-out or a file
// command answers however many service requests are stalled (each of those ends by its own time limits).
constexpr int max_workers = -1;

void run_job(gpointer data, gpointer) {
    auto* fn = static_cast<job*>(data);
    (*fn)();
    delete fn;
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
            (*static_cast<job*>(data))();
            return G_SOURCE_REMOVE;
        },
        new job(std::move(fn)), [](gpointer data) { delete static_cast<job*>(data); });
}

void run_on_worker(std::move_only_function<void()> fn) { g_thread_pool_push(pool(), new job(std::move(fn)), nullptr); }

}  // namespace quorvix::shell

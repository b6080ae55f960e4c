#pragma once
// Moving work between the GTK main thread and the worker pool that runs async commands.

#include <functional>

namespace quorvix::shell {

// Runs `fn` on the main thread at the next turn of the main loop. Any thread; captured values are freed even if the
// loop ends first.
void post_to_main(std::move_only_function<void()> fn);

// Runs `job` on a worker of a pool that is started on first use; the job starts at once, never queued behind other
// jobs. Any thread; never waits for the job.
void run_on_worker(std::move_only_function<void()> job);

}  // namespace quorvix::shell

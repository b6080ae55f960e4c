#include "shell/main_loop.hpp"

#include "shell/glib_ptr.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace quorvix::shell {
namespace {

// Runs the default main loop, the one post_to_main feeds, until a job calls quit() or ten seconds pass.
class MainLoop : public ::testing::Test {
  protected:
    // True when a job ended the loop, false on the time limit.
    bool run() {
        g_handle<GSource, g_source_unref> limit(g_timeout_source_new_seconds(10));
        bool timed_out = false;
        struct waiting {
            GMainLoop* loop;
            bool* timed_out;
        } w{m_loop.get(), &timed_out};
        g_source_set_callback(
            limit.get(),
            [](gpointer data) -> gboolean {
                auto* w = static_cast<waiting*>(data);
                *w->timed_out = true;
                g_main_loop_quit(w->loop);
                return G_SOURCE_REMOVE;
            },
            &w, nullptr);
        g_source_attach(limit.get(), nullptr);
        g_main_loop_run(m_loop.get());
        g_source_destroy(limit.get());
        return !timed_out;
    }
    void quit_from_main() {
        post_to_main([loop = m_loop.get()] { g_main_loop_quit(loop); });
    }

    g_handle<GMainLoop, g_main_loop_unref> m_loop{g_main_loop_new(nullptr, FALSE)};
};

TEST_F(MainLoop, JobThrowingOnTheMainThreadLeavesTheLoopRunning) {
    post_to_main([] { throw std::runtime_error("thrown by a job"); });
    post_to_main([] { throw 42; });
    quit_from_main();
    EXPECT_TRUE(run());
}

// What a throwing job captured is still released, so a reply it carried can answer the page.
TEST_F(MainLoop, JobThrowingOnAWorkerReleasesWhatItHeld) {
    struct released_on_main {
        GMainLoop* loop;
        explicit released_on_main(GMainLoop* l) : loop(l) {}
        released_on_main(released_on_main&& other) noexcept : loop(std::exchange(other.loop, nullptr)) {}
        ~released_on_main() {
            if (loop != nullptr) post_to_main([loop = loop] { g_main_loop_quit(loop); });
        }
    };
    run_on_worker([held = released_on_main(m_loop.get())] { throw std::runtime_error("thrown on a worker"); });
    EXPECT_TRUE(run());
}

}  // namespace
}  // namespace quorvix::shell

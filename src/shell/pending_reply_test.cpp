#include "shell/pending_reply.hpp"

#include "shell/glib_ptr.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvix::shell {
namespace {

using bridge::json;

// An Xvfb display of this test process's own; its number is read back through -displayfd, so runs side by side
// never pick the same one.
class xvfb {
  public:
    xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The display ends with this process, even if it crashes; its output would hold the runner's pipes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(fds[0]);
            ::dup2(fds[1], 3);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') m_display.push_back(c);
        ::close(fds[0]);
    }
    ~xvfb() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    xvfb(const xvfb&) = delete;
    xvfb& operator=(const xvfb&) = delete;

    // ":N", or empty when Xvfb did not start.
    [[nodiscard]] std::string display() const { return m_display.empty() ? "" : ":" + m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// What each test message makes the handler do with its reply.
void handle(const std::string& name, pending_reply pending) {
    if (name == "answer") {
        pending.answer(json("first"));
        pending.answer(json("second"));
    } else if (name == "moved") {
        pending_reply moved = std::move(pending);
        moved.answer(std::unexpected(std::string("moved away")));
    } else if (name == "worker") {
        std::jthread([doomed = std::move(pending)]() mutable { pending_reply dropped = std::move(doomed); });
    }
    // "dropped": the reply goes out of scope unanswered.
}

gboolean on_test_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    g_string_ptr name(jsc_value_to_string(message));
    handle(name.get(), pending_reply(reply, jsc_value_get_context(message)));
    return TRUE;
}

// WebKit reports a reply answered twice as a critical warning and ignores the second answer.
void count_second_answers(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer count) {
    if ((level & G_LOG_LEVEL_CRITICAL) != 0 &&
        std::string_view(message).find("webkit_script_message_reply") != std::string_view::npos)
        ++*static_cast<int*>(count);
    g_log_default_handler(domain, level, message, nullptr);
}

struct page_results {
    std::map<std::string, std::vector<std::string>> outcomes;
    std::size_t expected = 0;
    GMainLoop* loop = nullptr;
};

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto* results = static_cast<page_results*>(data);
    g_string_ptr text(jsc_value_to_string(webkit_javascript_result_get_js_value(message)));
    auto report = json::parse(text.get());
    results->outcomes[report[0].get<std::string>()].push_back(report[1].get<std::string>());
    std::size_t seen = 0;
    for (const auto& [name, list] : results->outcomes) seen += list.size();
    if (seen >= results->expected) g_main_loop_quit(results->loop);
}

class PendingReply : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_display = std::make_unique<xvfb>();
        ::setenv("DISPLAY", s_display->display().c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
        // WebKit's sandbox refuses to start as root, which is how containers run the tests.
        if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        s_gtk = !s_display->display().empty() && gtk_init_check(nullptr, nullptr);
    }
    static void TearDownTestSuite() { s_display.reset(); }

    static inline std::unique_ptr<xvfb> s_display;
    static inline bool s_gtk = false;
};

// The page's promise settles with what the command answered first, and a reply nobody answered still settles it,
// with an error, whichever thread let it go.
TEST_F(PendingReply, AnswersThePageExactlyOnce) {
    ASSERT_TRUE(s_gtk) << "no X display: Xvfb did not start";
    struct row {
        const char* message;
        json envelope;
    };
    const std::vector<row> rows{
        {"answer", json{{"ok", true}, {"value", "first"}}},
        {"moved", json{{"ok", false}, {"error", "moved away"}}},
        {"dropped", json{{"ok", false}, {"error", unanswered_reply_error}}},
        {"worker", json{{"ok", false}, {"error", unanswered_reply_error}}},
    };

    int second_answers = 0;
    GLogFunc previous = g_log_set_default_handler(count_second_answers, &second_answers);
    page_results results;
    results.expected = rows.size();
    g_handle<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
    results.loop = loop.get();
    g_object_ptr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), "test", nullptr);
    g_signal_connect(manager.get(), "script-message-with-reply-received::test", G_CALLBACK(on_test_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager.get(), "report");
    g_signal_connect(manager.get(), "script-message-received::report", G_CALLBACK(on_report), &results);
    g_object_ptr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    // No window takes the view, so the test sinks its floating reference and owns it.
    g_object_ptr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", manager.get(), nullptr))));

    auto names = json::array();
    for (const auto& r : rows) names.push_back(r.message);
    std::string page = "<script>const handlers = window.webkit.messageHandlers;\nfor (const name of " + names.dump() +
                       ") handlers.test.postMessage(name).then("
                       "(value) => handlers.report.postMessage(JSON.stringify([name, 'value ' + value])),"
                       "(error) => handlers.report.postMessage(JSON.stringify([name, 'error ' + error])));</script>";
    webkit_web_view_load_html(view.get(), page.c_str(), "http://127.0.0.1/");

    // A page that never answers ends the wait after a minute, and the checks below say which message hung.
    g_handle<GSource, g_source_unref> limit(g_timeout_source_new_seconds(60));
    g_source_set_callback(
        limit.get(),
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        results.loop, nullptr);
    g_source_attach(limit.get(), nullptr);
    g_main_loop_run(results.loop);
    g_source_destroy(limit.get());
    g_log_set_default_handler(previous, nullptr);

    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(results.outcomes[r.message], std::vector<std::string>{"value " + r.envelope.dump()});
    }
    EXPECT_EQ(second_answers, 0);
}

}  // namespace
}  // namespace quorvix::shell

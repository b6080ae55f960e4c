#pragma once
// A command message from the page waiting for its answer. The page's promise stays open until WebKit's reply object
// is answered, so this owner answers it exactly once: with the command's result, or, when it is dropped unanswered
// (a command that never called back, a job lost on its way), with an error.

#include "bridge/command.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/webkit_ptr.hpp"

#include <thread>

namespace quorvix::shell {

// What the page receives for a reply dropped unanswered.
inline constexpr const char* unanswered_reply_error = "the command ended without an answer";

class pending_reply {
  public:
    // Takes its own references to `reply` and to `context`, the script context the message came from. Main thread.
    pending_reply(WebKitScriptMessageReply* reply, JSCContext* context);
    pending_reply(pending_reply&&) noexcept = default;
    // Answers this reply with unanswered_reply_error first if it is still pending.
    pending_reply& operator=(pending_reply&& other) noexcept;
    pending_reply(const pending_reply&) = delete;
    pending_reply& operator=(const pending_reply&) = delete;
    // A reply still pending is answered with unanswered_reply_error: at once on the thread that made it, through
    // post_to_main from any other thread.
    ~pending_reply();

    // Sends {"ok": true, "value": ...} or {"ok": false, "error": ...} to the page and lets the reply go. Does nothing
    // once answered or moved from. Main thread.
    void answer(const bridge::reply& result);

    [[nodiscard]] bool pending() const { return m_reply != nullptr; }

  private:
    void answer_unanswered() noexcept;

    script_message_reply_ptr m_reply;
    g_object_ptr<JSCContext> m_context;
    std::thread::id m_main;
};

}  // namespace quorvix::shell

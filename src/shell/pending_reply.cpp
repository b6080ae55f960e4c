#include "shell/pending_reply.hpp"

#include "bridge/dispatcher.hpp"
#include "shell/main_loop.hpp"

#include <iostream>
#include <string>
#include <utility>

namespace quorvix::shell {

pending_reply::pending_reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : m_reply(webkit_script_message_reply_ref(reply)),
      m_context(JSC_CONTEXT(g_object_ref(context))),
      m_main(std::this_thread::get_id()) {}

pending_reply& pending_reply::operator=(pending_reply&& other) noexcept {
    if (this != &other) {
        answer_unanswered();
        m_reply = std::move(other.m_reply);
        m_context = std::move(other.m_context);
        m_main = other.m_main;
    }
    return *this;
}

pending_reply::~pending_reply() { answer_unanswered(); }

void pending_reply::answer(const bridge::reply& result) {
    if (!pending()) return;
    auto text = bridge::reply_text(result);
    g_object_ptr<JSCValue> value(jsc_value_new_string(m_context.get(), text.c_str()));
    // Released before the call, so nothing can answer the same reply twice.
    script_message_reply_ptr reply = std::move(m_reply);
    auto context = std::move(m_context);
    webkit_script_message_reply_return_value(reply.get(), value.get());
}

void pending_reply::answer_unanswered() noexcept {
    if (!pending()) return;
    try {
        if (std::this_thread::get_id() == m_main) {
            answer(std::unexpected(std::string(unanswered_reply_error)));
            return;
        }
        // WebKit is only called from the main thread.
        post_to_main(
            [late = std::move(*this)]() mutable { late.answer(std::unexpected(std::string(unanswered_reply_error))); });
    } catch (...) {
        // Only running out of memory gets here: the reply is released unanswered rather than ending the program.
        std::cerr << "quorvix: a command reply could not be answered\n";
    }
}

}  // namespace quorvix::shell

#pragma once
// Owners for WebKit's reference-counted boxed types, which are not GObjects; GObjects (JSCContext, JSCValue, the
// web view's parts) use g_object_ptr from glib_ptr.hpp. Also the one way the shell injects a script.

#include "shell/glib_ptr.hpp"

#include <webkit2/webkit2.h>

namespace quorvix::shell {

using user_script_ptr = g_handle<WebKitUserScript, webkit_user_script_unref>;
using application_info_ptr = g_handle<WebKitApplicationInfo, webkit_application_info_unref>;
using script_message_reply_ptr = g_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Runs `source` at document start, before the page's own scripts, in the main frame of every page `manager` serves.
inline void add_page_script(WebKitUserContentManager* manager, const char* source) {
    user_script_ptr script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

}  // namespace quorvix::shell

#pragma once
// Owners for WebKit's reference-counted boxed types, which are not GObjects; GObjects (JSCContext, JSCValue, the
// web view's parts) use g_object_ptr from glib_ptr.hpp.

#include "shell/glib_ptr.hpp"

#include <webkit2/webkit2.h>

namespace quorvix::shell {

using user_script_ptr = g_handle<WebKitUserScript, webkit_user_script_unref>;
using application_info_ptr = g_handle<WebKitApplicationInfo, webkit_application_info_unref>;
using script_message_reply_ptr = g_handle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

}  // namespace quorvix::shell

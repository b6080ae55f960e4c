#pragma once
// WebKit settings for the one small page this application shows: painted without GPU compositing, with the smallest
// caches. bench/README.md has the measurements behind each choice.

#include <webkit2/webkit2.h>

namespace quorvix::shell {

// Applies the settings to the context and to the view before the view loads its first page. Main thread only.
void apply_page_settings(WebKitWebContext* context, WebKitWebView* view);

}  // namespace quorvix::shell

#pragma once
// Makes the web view behave as an application window rather than a browser: no browser context menu (only Cut,
// Copy, Paste and Select All in editable fields), and no key or mouse button that reloads the page or moves through
// its history.

#include <webkit2/webkit2.h>

namespace quorvix::shell {

struct desktop_options {
    // Tests only (set with the automation flag): instead of popping up a context menu, the items it would show are
    // put on the page as window.__QUORVIX_CONTEXT_MENU__ = { offered: [...], shown: [...] }, so a driven session can
    // check them without a menu grabbing the pointer.
    bool report_context_menu = false;
};

// Connects the handlers to the view and adds the page-side script to its content manager. Main thread only; call
// before the first page loads. Cannot fail.
void apply_desktop_behaviour(WebKitWebView* view, const desktop_options& opts);

}  // namespace quorvix::shell

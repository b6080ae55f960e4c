#pragma once
// Makes the web view behave as an application window rather than a browser: no browser context menu (only Cut,
// Copy, Paste and Select All in editable fields), and no key or mouse button that reloads the page or moves through
// its history.

#include <webkit2/webkit2.h>

#include <string>

namespace quorvix::shell {

struct desktop_options {
    // Tests only: when not empty, every context menu appends one JSON line to this file, { "offered": [...],
    // "shown": [...], "editable": bool }, the entries WebKit offered and those left after filtering. WebKit shows no
    // context menu at all on a page under automation, so a test checks the real menu through this log instead.
    std::string context_menu_log;
};

// The options as the environment sets them: QUORVIX_TEST_CONTEXT_MENU_LOG names the log file. Main thread only.
[[nodiscard]] desktop_options desktop_options_from_environment();

// Connects the handlers to the view and adds the page-side script to its content manager. Main thread only; call
// before the first page loads. Cannot fail.
void apply_desktop_behaviour(WebKitWebView* view, const desktop_options& opts);

}  // namespace quorvix::shell

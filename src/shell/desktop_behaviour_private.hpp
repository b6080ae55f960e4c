#pragma once
// The input that desktop_behaviour swallows, apart from GTK's event plumbing so it can be tested.

#include <gdk/gdk.h>

namespace quorvix::shell {

// True for a key that a browser would take as reload, back or forward: F5 (with any modifier), Ctrl+R,
// Ctrl+Shift+R, Alt+Left, Alt+Right and the keyboard's own Back, Forward, Reload and Refresh keys.
[[nodiscard]] bool is_navigation_key(guint keyval, GdkModifierType state);

// True for the mouse's back and forward buttons (8 and 9).
[[nodiscard]] bool is_history_button(guint button);

}  // namespace quorvix::shell

/*
 * Checks the two predicates that decide which keys and mouse buttons are swallowed. Key values and
 * modifier bits are passed in directly, so no window or real input event is involved.
 */
#include "shell/desktop_behaviour_private.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace quorvix::shell {
namespace {

TEST(DesktopBehaviour, SwallowsOnlyTheKeysThatReloadOrMoveThroughHistory) {
    const auto none = static_cast<GdkModifierType>(0);
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const auto alt = GDK_MOD1_MASK;
    // Num Lock and Caps Lock are held by some users all the time; they must not let a shortcut through.
    const auto ctrl_locked = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD2_MASK | GDK_LOCK_MASK);
    // The rows expecting false are mostly near misses: r without Ctrl, or an arrow with no
    // modifier or with Ctrl in place of Alt. BackSpace is false because the page script deals with
    // it, knowing whether a field has the focus.
    const struct {
        const char* name;
        guint keyval;
        GdkModifierType state;
        bool swallowed;
    } cases[] = {
        {"F5", GDK_KEY_F5, none, true},
        {"Ctrl+F5", GDK_KEY_F5, ctrl, true},
        {"Ctrl+R", GDK_KEY_r, ctrl, true},
        {"Ctrl+Shift+R", GDK_KEY_R, ctrl_shift, true},
        {"Ctrl+R with Num Lock and Caps Lock", GDK_KEY_R, ctrl_locked, true},
        {"Alt+Left", GDK_KEY_Left, alt, true},
        {"Alt+Right", GDK_KEY_Right, alt, true},
        {"Alt+Left on the keypad", GDK_KEY_KP_Left, alt, true},
        {"Back key", GDK_KEY_Back, none, true},
        {"Forward key", GDK_KEY_Forward, none, true},
        {"Reload key", GDK_KEY_Reload, none, true},
        {"r", GDK_KEY_r, none, false},
        {"Shift+R", GDK_KEY_R, GDK_SHIFT_MASK, false},
        {"Left", GDK_KEY_Left, none, false},
        {"Ctrl+Left", GDK_KEY_Left, ctrl, false},
        {"Ctrl+C", GDK_KEY_c, ctrl, false},
        {"BackSpace", GDK_KEY_BackSpace, none, false},
        {"Enter", GDK_KEY_Return, none, false},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the trace is what names the failing key.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_navigation_key(c.keyval, c.state), c.swallowed);
    }
}

TEST(DesktopBehaviour, SwallowsTheMouseBackAndForwardButtons) {
    EXPECT_TRUE(is_history_button(8));
    EXPECT_TRUE(is_history_button(9));
    // The left, middle and right buttons must keep reaching the page, or ordinary clicks would
    // stop working.
    for (guint button : {1U, 2U, 3U}) EXPECT_FALSE(is_history_button(button)) << button;
}

}  // namespace
}  // namespace quorvix::shell

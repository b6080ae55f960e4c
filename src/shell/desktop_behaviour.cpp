/*
 * Attaches GTK signal handlers and a page script to a web view so that it stops acting like a
 * browser. A context menu passes through a filter that edits WebKit's menu in place and can log it
 * before and after. Key and button events go to two predicates, and a true answer makes the
 * handler return TRUE, which ends the event there. The script handles the input that depends on
 * what has the focus in the page.
 */
#include "shell/desktop_behaviour.hpp"

#include "shell/desktop_behaviour_private.hpp"
#include "shell/webkit_ptr.hpp"

#include <nlohmann/json.hpp>

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvix::shell {

namespace {

// The length is part of the type, so adding a row means raising 14 as well. Separators report
// NO_ACTION as their stock action, hence the first name.
constexpr std::array<std::pair<WebKitContextMenuAction, const char*>, 14> action_names{{
    {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "Separator"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "Back"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "Forward"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "Stop"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "Reload"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "Delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Select All"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "Input Methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "Insert Unicode Control Character"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "Inspect Element"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "Insert Emoji"},
}};

std::string action_name(WebKitContextMenuAction action) {
    for (const auto& [known, name] : action_names) {
        if (known == action) return name;
    }
    // An action missing from the table still shows up in the log, by its number.
    return "action " + std::to_string(static_cast<int>(action));
}

// Delete, Insert Emoji and separators are not in this set, so they go even from an editable
// field's menu.
bool is_editing_action(WebKitContextMenuAction action) {
    return action == WEBKIT_CONTEXT_MENU_ACTION_CUT || action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
           action == WEBKIT_CONTEXT_MENU_ACTION_PASTE || action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
}

// Copies the names out, so the result stays usable after items are removed. The list belongs to
// the menu and is not freed here.
nlohmann::json item_names(WebKitContextMenu* menu) {
    auto names = nlohmann::json::array();
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        names.push_back(action_name(webkit_context_menu_item_get_stock_action(item)));
    }
    return names;
}

// Keeps the editing entries of a text field's menu and drops everything else: WebKit's Back, Forward, Stop and
// Reload would restart an assessment or leave the screen behind the application's back.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    const auto* opts = static_cast<const desktop_options*>(data);
    // Taken before any removal, since afterwards the menu no longer shows what WebKit offered.
    auto offered = item_names(menu);
    const bool editable = webkit_hit_test_result_context_is_editable(hit) != FALSE;

    // Collected first: removing an item frees it and its list node.
    std::vector<WebKitContextMenuItem*> doomed;
    // For a field offering Cut, Copy, Paste, Delete, a separator and Select All, the separator and
    // Delete are collected and four entries stay. Outside a field every item is collected, Copy
    // included.
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        if (!editable || !is_editing_action(webkit_context_menu_item_get_stock_action(item))) doomed.push_back(item);
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);

    const bool empty = webkit_context_menu_get_n_items(menu) == 0;
    if (!opts->context_menu_log.empty()) {
        nlohmann::json report{{"offered", offered}, {"shown", item_names(menu)}, {"editable", editable}};
        // Opened for appending and closed again for each menu, so every report is one complete
        // line. If the file cannot be opened, the report is dropped and the menu behaves as usual.
        if (std::FILE* log = std::fopen(opts->context_menu_log.c_str(), "a")) {
            std::fputs((report.dump() + "\n").c_str(), log);
            std::fclose(log);
        }
    }
    // TRUE: nothing is shown at all.
    return empty ? TRUE : FALSE;
}

// Runs before the web view's own handler, so a swallowed key never reaches WebKit or the page.
gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer) {
    return is_navigation_key(key->keyval, static_cast<GdkModifierType>(key->state)) ? TRUE : FALSE;
}

// Connected to both press and release, so WebKit does not see one half of a swallowed click.
gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer) {
    return is_history_button(button->button) ? TRUE : FALSE;
}

// Backspace outside a field is left to the page here: only the page knows what has the focus. The mouse's back and
// forward buttons are stopped in the page too, in case an input path reaches it without a GTK button event.
constexpr const char* page_script = R"js((() => {
  const editable = (el) => el instanceof HTMLElement &&
    (el.isContentEditable || el instanceof HTMLTextAreaElement ||
     (el instanceof HTMLInputElement && !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'range', 'color'].includes(el.type)));
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Backspace' && !editable(event.target)) event.preventDefault();
  }, true);
  const stopHistoryButtons = (event) => { if (event.button === 3 || event.button === 4) event.preventDefault(); };
  window.addEventListener('mousedown', stopHistoryButtons, true);
  window.addEventListener('mouseup', stopHistoryButtons, true);
  window.addEventListener('auxclick', stopHistoryButtons, true);
})();)js";

}  // namespace

bool is_navigation_key(guint keyval, GdkModifierType state) {
    // Keeps only the modifiers that count for shortcuts and drops lock states such as Caps Lock.
    // The cases below test a single bit, so further modifiers do not matter: Ctrl+Shift+R matches
    // just as Ctrl+R does.
    const auto mods = state & gtk_accelerator_get_default_mod_mask();
    switch (keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
            return true;
        // Shift or Caps Lock turns the key value from r into R, so both are needed to catch the
        // shortcut.
        case GDK_KEY_r:
        case GDK_KEY_R:
            return (mods & GDK_CONTROL_MASK) != 0;
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        // The keypad arrows have key values of their own and would otherwise get past the Alt
        // check.
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return (mods & GDK_MOD1_MASK) != 0;
        default:
            return false;
    }
}

// These are GDK's button numbers; the DOM numbers the same two buttons 3 and 4, which is what the
// page script compares against.
bool is_history_button(guint button) { return button == 8 || button == 9; }

desktop_options desktop_options_from_environment() {
    const char* log = g_getenv("QUORVIX_TEST_CONTEXT_MENU_LOG");
    // Copied into a string because the environment owns the text. An unset variable gives an empty
    // name, which turns logging off.
    return {.context_menu_log = log != nullptr ? log : ""};
}

void apply_desktop_behaviour(WebKitWebView* view, const desktop_options& opts) {
    // Static because the context-menu handler keeps a pointer to it long after this call returns.
    // There is one copy for the process, so a later call also changes the options of views
    // connected earlier.
    static desktop_options kept;
    kept = opts;
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &kept);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), nullptr);

    add_page_script(webkit_web_view_get_user_content_manager(view), page_script);
}

}  // namespace quorvix::shell

#include "shell/application.hpp"

#include "shell/assets.hpp"
#include "shell/content_policy.hpp"
#include "shell/desktop_behaviour.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_settings.hpp"
#include "shell/pending_reply.hpp"
#include "shell/scripts.hpp"
#include "shell/webkit_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <exception>
#include <iostream>

namespace quorvix::shell {

namespace {

constexpr const char* scheme = "quorvix";
constexpr const char* handler_name = "quorvix";

struct app_state {
    const options* opts = nullptr;
    const bridge::dispatcher* commands = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    int status = 0;
};

bool on_private_origin(const char* uri) {
    return uri != nullptr && std::strncmp(uri, private_origin, std::strlen(private_origin)) == 0;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto found = lookup(embedded_assets(), path != nullptr ? path : "/");
    auto loaded =
        found ? load_cached(**found) : std::expected<std::string_view, std::string>(std::unexpected(found.error()));
    if (!loaded) {
        g_error_ptr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, loaded.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The decoded bytes live until the process exits, so the stream reads them in place.
    auto size = static_cast<gint64>(loaded->size());
    g_bytes_ptr bytes(g_bytes_new_static(loaded->data(), loaded->size()));
    g_object_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    g_object_ptr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    std::string type((*found)->content_type);
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The content type also goes into the headers, so fetch() from the page sees it.
    g_handle<SoupMessageHeaders, soup_message_headers_unref> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Content-Type", type.c_str());
    soup_message_headers_append(headers.get(), "Content-Security-Policy", content_security_policy);
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Reads one message and runs its command; the answer goes to `pending`, now or once an async command ends.
void handle_message(const app_state& state, JSCValue* message, pending_reply& pending) {
    // Only the application's own pages in this window may run commands; navigation elsewhere is refused, and this
    // check keeps any other document out even so.
    if (!on_private_origin(webkit_web_view_get_uri(state.view)) || !jsc_value_is_string(message)) {
        pending.answer(std::unexpected(std::string("command messages are accepted only from ") + private_origin));
        return;
    }
    g_string_ptr raw(jsc_value_to_string(message));
    auto parsed = bridge::parse_message(raw.get());
    if (!parsed) {
        pending.answer(std::unexpected(parsed.error()));
        return;
    }
    auto name = std::move(parsed->command);
    bridge::json args = std::move(parsed->args);
    state.commands->dispatch(name, std::move(args), [pending = std::move(pending)](bridge::reply result) mutable {
        // A sync command ends here on the main thread and is answered at once; an async one finishes on a worker, and
        // the page is only ever answered from the main thread.
        if (g_main_context_is_owner(g_main_context_default())) {
            pending.answer(result);
            return;
        }
        post_to_main([pending = std::move(pending), result = std::move(result)]() mutable { pending.answer(result); });
    });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    pending_reply pending(reply, jsc_value_get_context(message));
    // Nothing is thrown into WebKit: a failure becomes the command's error (a reply already handed on answers for
    // itself).
    try {
        handle_message(*static_cast<const app_state*>(data), message, pending);
    } catch (const std::exception& e) {
        pending.answer(std::unexpected(std::string(e.what())));
    } catch (...) {
        pending.answer(std::unexpected(std::string(unanswered_reply_error)));
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!on_private_origin(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer data) { return static_cast<app_state*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* state = static_cast<app_state*>(data);
    application_info_ptr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), state->opts->title.c_str());
    webkit_application_info_set_version(info.get(), 1, 0, 0);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), data);
}

// The theme's icon when the app is installed, so it matches the menu entry; the embedded one otherwise.
void set_window_icon(GtkWindow* window, const std::string& name) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
        gtk_window_set_icon_name(window, name.c_str());
        return;
    }
    auto icon = window_icon_rgba();
    g_object_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size,
                                                            window_icon_size, window_icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
}

// The companion work of `started` (the local server's first start makes keys and certificates) waits until the page
// has loaded, so it takes no CPU from the first paint; requests made before then wait for the server anyway.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
    auto* state = static_cast<app_state*>(data);
    if (state->opts->started) state->opts->started();
}

// Builds the window with its web view; false (after the message) when WebKit could not be set up.
bool build_window(GtkApplication* app, app_state& state) {
    const options& opts = *state.opts;
    // The interface keeps no web storage of its own, so nothing of WebKit's needs to live on disk.
    g_object_ptr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(context.get(), scheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    if (opts.automation) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), &state);
    }

    g_object_ptr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    add_page_script(manager.get(), bridge_script);
    add_page_script(manager.get(), opener_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager.get(), handler_name, nullptr);
    g_signal_connect(manager.get(), "script-message-with-reply-received::quorvix", G_CALLBACK(on_message), &state);

    // The view takes its own references to the context and the content manager.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", manager.get(), "is-controlled-by-automation",
                                              opts.automation ? TRUE : FALSE, nullptr));
    if (view == nullptr) {
        std::cerr << "error while running the application: the web view could not be created\n";
        return false;
    }
    state.view = view;
    apply_page_settings(context.get(), view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    apply_desktop_behaviour(view, desktop_options_from_environment());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), opts.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), opts.width, opts.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    set_window_icon(GTK_WINDOW(window), opts.identifier);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The application ends when its last window goes.
    gtk_application_add_window(app, GTK_WINDOW(window));
    // A page or the automation session asking to close the view closes the window, as the user would.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    state.window = window;

    webkit_web_view_load_uri(view, private_origin);
    gtk_widget_show_all(window);
    return true;
}

// The first activation opens the window; a later one (another launch in the session) brings it to the front.
void on_activate(GApplication* app, gpointer data) {
    auto* state = static_cast<app_state*>(data);
    if (state->window != nullptr) {
        gtk_window_present(GTK_WINDOW(state->window));
        return;
    }
    if (!build_window(GTK_APPLICATION(app), *state)) {
        state->status = 101;
        g_application_quit(app);
    }
}

}  // namespace

void show_error_dialog(int& argc, char**& argv, const options& opts, const std::string& message) {
    g_set_prgname(opts.identifier.c_str());
    if (!gtk_init_check(&argc, &argv)) return;
    gdk_set_program_class(opts.identifier.c_str());
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), opts.title.c_str());
    set_window_icon(GTK_WINDOW(dialog), opts.identifier);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

int run_application(int& argc, char**& argv, const options& opts, const bridge::dispatcher& commands) {
    // The program name and class become the window's WM_CLASS, which docks match against the desktop file's name.
    // The name is set before GTK starts, which would take argv[0]; the class after, which GTK sets to the name with
    // a capital first letter.
    g_set_prgname(opts.identifier.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        // Which display was tried tells a display that is gone from one that was never set.
        const char* display = g_getenv("DISPLAY");
        std::cerr << "error while running the application: cannot open the display"
                  << (display != nullptr && *display != '\0' ? std::string(" ") + display : std::string()) << "\n";
        return 101;
    }
    gdk_set_program_class(opts.identifier.c_str());
    g_set_application_name(opts.title.c_str());
    static app_state state;
    state.opts = &opts;
    state.commands = &commands;

    // Instances under automation are independent, so tests can run several side by side.
    auto flags = opts.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    g_object_ptr<GtkApplication> app(gtk_application_new(opts.identifier.c_str(), flags));
    g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &state);
    // The arguments are the program's own (read by the caller), not GApplication's.
    char* program[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app.get()), 1, program);
    return state.status != 0 ? state.status : status;
}

}  // namespace quorvix::shell

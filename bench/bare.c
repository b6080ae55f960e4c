// The yardstick for the application's start-up, memory and bridge benchmarks: the least a GTK 3 + WebKitGTK 4.1
// program needs to show the same interface. It serves the interface's built files, embedded uncompressed at build
// time (bare_assets.c, made by embed.sh), on its own scheme "bare" with the same content types, and answers a plain
// script message handler "echo" (registered with reply) with the message itself. Nothing else: no bridge script, no
// command table, no worker pool, no window icon.
//
// --automation lets WebKitWebDriver drive it exactly as the application lets itself be driven, so both are measured
// the same way. --static serves one fixed one-paragraph page for every path instead of the interface: the floor for
// showing anything at all.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

struct bare_asset {
    const char* path;
    const char* content_type;
    const unsigned char* data;
    unsigned long size;
};

extern const struct bare_asset bare_assets[];
extern const unsigned long bare_asset_count;

static WebKitWebView* view;

static const char static_page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>bare</title></head>"
    "<body><div id=\"root\"><p>One paragraph of text, and nothing else on the page.</p></div></body></html>";
static const struct bare_asset static_asset = {"/index.html", "text/html", (const unsigned char*)static_page,
                                               sizeof static_page - 1};
static gboolean serve_static;

static const struct bare_asset* find_asset(const char* path) {
    const struct bare_asset* index = NULL;
    for (unsigned long i = 0; i < bare_asset_count; ++i) {
        if (strcmp(bare_assets[i].path, path) == 0) return &bare_assets[i];
        if (strcmp(bare_assets[i].path, "/index.html") == 0) index = &bare_assets[i];
    }
    // "/" and any route the interface knows get the start page, as in the application.
    return index;
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    const struct bare_asset* asset = serve_static ? &static_asset : find_asset(path != NULL ? path : "/");
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, (gssize)asset->size, NULL);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)asset->size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static gboolean echo(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) {
    (void)manager;
    (void)data;
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

static WebKitWebView* hand_over_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
    (void)context;
    (void)data;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), NULL);
}

int main(int argc, char** argv) {
    gboolean automation = FALSE;
    for (int i = 1; i < argc; ++i) {
        automation |= strcmp(argv[i], "--automation") == 0;
        serve_static |= strcmp(argv[i], "--static") == 0;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", NULL);
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(echo), NULL);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                        "is-controlled-by-automation", automation, NULL));
    g_object_unref(manager);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    webkit_web_view_load_uri(view, "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

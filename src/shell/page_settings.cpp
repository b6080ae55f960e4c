#include "shell/page_settings.hpp"

namespace quorvix::shell {

void apply_page_settings(WebKitWebContext* context, WebKitWebView* view) {
    // The interface is one small page of text, form controls and an SVG chart drawn once, with no video, WebGL or
    // animated layers. Compositing it on the GPU buys nothing and costs the web process a GL context and layer
    // buffers: over a quarter of the application's memory. Painting without the GPU also works the same whatever the
    // driver.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // One document, served from memory, and never a history to go back through: WebKit's caches for browsing (the
    // memory cache of decoded resources, the back-forward cache) would only keep a second copy of what is shown.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

}  // namespace quorvix::shell

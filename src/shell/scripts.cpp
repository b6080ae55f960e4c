/*
 * Holds the two scripts as raw string literals; the opener passes links on through the bridge's
 * invoke, so it relies on the bridge having been set up in the same page.
 */
#include "shell/scripts.hpp"

namespace quorvix::shell {

// The early return matters on a second run, since redefining a non-configurable property would
// throw. A reply with a truthy "ok" resolves to its value; otherwise its error is thrown as it
// stands.
const char* const bridge_script = R"js((() => {
  if (window.__APP_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers.quorvix) return;
  const handler = window.webkit.messageHandlers.quorvix;
  const invoke = (name, args = {}, options) =>
    handler.postMessage(JSON.stringify({ command: String(name), args: args === undefined ? {} : args }))
      .then((raw) => {
        const reply = JSON.parse(raw);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
  Object.defineProperty(window, '__APP_BRIDGE__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });
})();)js";

// The default action is cancelled last, so links that fail a check keep their normal behaviour.
const char* const opener_script = R"js((() => {
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((el) => el instanceof Element && el.tagName === 'A');
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch { return; }
    if (url.origin === window.location.origin || !external.includes(url.protocol)) return;
    event.preventDefault();
    window.__APP_BRIDGE__.invoke('plugin:opener|open_url', { url: url.href });
  });
})();)js";

}  // namespace quorvix::shell

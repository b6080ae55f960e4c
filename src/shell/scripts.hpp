#pragma once
// The scripts injected at document start into the main frame of the window.

namespace quorvix::shell {

// window.__APP_BRIDGE__.invoke(name, args = {}, options): posts one message to the "quorvix" handler and settles
// with the result, or rejects with the command error string itself.
extern const char* const bridge_script;

// Opens links to other origins with the system's handler when the user asks for a new window (target "_blank",
// Ctrl or Shift), through plugin:opener|open_url.
extern const char* const opener_script;

}  // namespace quorvix::shell

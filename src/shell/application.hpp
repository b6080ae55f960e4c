#pragma once
// The application window over GTK 3 and WebKitGTK 4.1: one window "main" whose web view shows the embedded interface
// on the private origin quorvix://localhost/, with the command bridge and the link opener injected into the page.

#include "bridge/dispatcher.hpp"

#include <functional>
#include <string>

namespace quorvix::shell {

// The private origin every page of the window is served from.
inline constexpr const char* private_origin = "quorvix://localhost/";

struct options {
    std::string identifier = "com.Quorvix.app";
    std::string title = "Quorvix";
    int width = 800;
    int height = 600;
    bool automation = false;  // let WebKitWebDriver drive the window; also lets instances run side by side
    // Called once on the main thread by the instance that opens the window, when its page has first loaded; a launch
    // that hands over to an instance already running never calls it.
    std::function<void()> started = nullptr;
};

// Opens the window and runs the event loop until it is closed. One instance per session: registered under the
// identifier, a second launch presents the running instance's window and returns 0 (without a session bus every
// launch runs alone). Returns the process exit status: 0 when the window was closed or handed over, 101 (after a
// one-line message on standard error) when the window or web view could not be built.
// Main thread only; `argc`/`argv` may be consumed by GTK.
[[nodiscard]] int run_application(int& argc, char**& argv, const options& opts, const bridge::dispatcher& commands);

// Shows `message` in an error dialog titled `opts.title` and returns once it is closed; returns at once when no display
// can be opened (the caller has written the message to standard error already). For a start that cannot go on, so
// that a launch from the desktop's menu does not fail without a word. Main thread only, before run_application.
void show_error_dialog(int& argc, char**& argv, const options& opts, const std::string& message);

}  // namespace quorvix::shell

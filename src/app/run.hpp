#pragma once
// The program: reads its settings, builds the command table and runs the application window.

namespace quorvix::app {

// Runs the application and returns the process exit status: 0 when the window is closed, 2 when a setting is
// unusable, 101 when the application cannot be built. Main thread only.
[[nodiscard]] int run(int argc, char** argv);

}  // namespace quorvix::app

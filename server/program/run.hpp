#pragma once
// The program behind quorvix-server's main: parses the flags, prepares the data directory,
// serves until SIGTERM or SIGINT and returns the exit status.

#include <string>
#include <vector>

namespace quorvix::server {

// 0 after a clean stop or for --help and --print-ca-path, 2 for bad flags, 1 when start-up fails.
// Call from the main thread before any other thread starts: it blocks the stop signals for all threads.
[[nodiscard]] int run(const std::vector<std::string>& args);

}  // namespace quorvix::server

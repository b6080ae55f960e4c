#pragma once
// Settings of the backend, read once at start from the environment and the command line, and checked before the
// window opens.

#include "base/data_dir.hpp"
#include "services/endpoints.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace quorvix::app {

struct config {
    services::endpoints services;
    bool automation = false;
    // Neither service URL is set: the app runs its own local services and `services` is only their fallback.
    bool local_services = false;
};

// Looks up an environment variable; nullopt when unset.
using env_lookup = base::env_reader;

// Reads QUORVIX_KNOWLEDGE_URL, QUORVIX_QUESTIONS_URL (build-time defaults when unset) and QUORVIX_CA_FILE, and the
// --automation argument; notes when neither URL is set. Fails with a one-line message naming the unusable setting. Any
// thread.
[[nodiscard]] std::expected<config, std::string> read_config(int argc, char** argv, const env_lookup& env);

using base::process_env;

}  // namespace quorvix::app

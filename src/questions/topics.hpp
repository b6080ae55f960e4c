#pragma once
// The command that gives the learn screen the topic list of the question-generation service.

#include "services/endpoints.hpp"

#include <expected>
#include <string>
#include <vector>

namespace quorvix::questions {

// The topics in the service's order. Fails with the token store's or the service client's text, unchanged.
// Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> handle_fetch_topics(
    const services::endpoints& services, std::string app_data_dir);

}  // namespace quorvix::questions

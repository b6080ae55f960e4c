#pragma once
// The command that reports one answered item of a skill to the knowledge-tracing service.

#include "services/endpoints.hpp"

#include <expected>
#include <string>

namespace quorvix::progress {

// Fails with the token store's text, the transport failure's, or "API error <status>: <body>" when the service
// refuses the report; all unchanged. Blocking: runs on a worker thread.
[[nodiscard]] std::expected<void, std::string> handle_update_progression(const services::endpoints& services,
                                                                         std::string app_data_dir, std::string skill,
                                                                         bool correct);

}  // namespace quorvix::progress

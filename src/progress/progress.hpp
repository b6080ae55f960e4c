#pragma once
// The progress commands: read a student's skill progression (the current values, the skills that have a history, and
// one skill's dated history) and report one answered item of a skill to the knowledge-tracing service. Each obtains
// a token first and passes the service's answer or error on unchanged.

#include "services/endpoints.hpp"
#include "structs/skill_progression.hpp"

#include <expected>
#include <string>
#include <vector>

namespace quorvix::progress {

// Fail with the token store's or the service client's text, unchanged. Blocking: run on a worker thread.
[[nodiscard]] std::expected<std::vector<structs::SkillProgression>, std::string> handle_fetch_progression(
    const services::endpoints& services, std::string app_data_dir);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> handle_fetch_historical_skills(
    const services::endpoints& services, std::string app_data_dir);
[[nodiscard]] std::expected<std::vector<structs::SkillProgressionWithDate>, std::string> handle_fetch_skill_history(
    const services::endpoints& services, std::string app_data_dir, std::string skill_name);

// Fails with the token store's text, the transport failure's, or "API error <status>: <body>" when the service
// refuses the report; all unchanged. Blocking: run on a worker thread.
[[nodiscard]] std::expected<void, std::string> handle_update_progression(const services::endpoints& services,
                                                                         std::string app_data_dir, std::string skill,
                                                                         bool correct);

}  // namespace quorvix::progress

#pragma once
// The commands that read a student's skill progression: the current values, the skills that have a history, and
// one skill's dated history. Each obtains a token and passes the service's answer or error on unchanged.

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

}  // namespace quorvix::progress

#pragma once
// Client of the knowledge-tracing service's skill endpoints: the student's progression, the skills with a history,
// one skill's history, and the reports of answered items. The token names the student. Every call blocks until the
// answer is in, so call it from a worker thread; errors carry no prefix of their own.

#include "services/endpoints.hpp"
#include "structs/skill_progression.hpp"

#include <expected>
#include <string>
#include <vector>

namespace quorvix::services {

// GET /students/skills/. The status is not examined: an error answer fails only when its body does not decode.
[[nodiscard]] std::expected<std::vector<structs::SkillProgression>, std::string> get_progression(
    const endpoints& services, const std::string& token);

// GET /students/skills/history. Status not examined, as for get_progression.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> get_historical_skills(const endpoints& services,
                                                                                         const std::string& token);

// GET /students/skills/<skill>/history. A status outside 200..299 fails with "API error <status>: <body>".
[[nodiscard]] std::expected<std::vector<structs::SkillProgressionWithDate>, std::string> get_skill_history(
    const endpoints& services, const std::string& token, const std::string& skill);

// PATCH /students/skills/<skill>/performance with {"correct":…}. Fails on transport failure, and with
// "API error <status>: <body>" when the service refuses the report.
[[nodiscard]] std::expected<void, std::string> update_progression(const endpoints& services, const std::string& token,
                                                                  const std::string& skill, bool correct);

// POST /students/skills/<skill>/log with no body. Fails as update_progression does.
[[nodiscard]] std::expected<void, std::string> log_progress(const endpoints& services, const std::string& token,
                                                            const std::string& skill);

// Why a report was not taken: `status` is 0 when no answer came at all, else the status the service answered with.
// `message` is the text update_progression or log_progress would fail with.
struct report_failure {
    long status = 0;
    std::string message;
};

// update_progression and log_progress for callers that may send the same report again: the request carries
// "Idempotency-Key: <key>" (a service that honours it counts a repeat once), and the failure keeps the status apart.
[[nodiscard]] std::expected<void, report_failure> report_performance(const endpoints& services,
                                                                     const std::string& token, const std::string& skill,
                                                                     bool correct, const std::string& key);
[[nodiscard]] std::expected<void, report_failure> report_log(const endpoints& services, const std::string& token,
                                                             const std::string& skill, const std::string& key);

}  // namespace quorvix::services

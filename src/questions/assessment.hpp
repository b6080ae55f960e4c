#pragma once
// The two commands behind the assessment screen: generate the questions of one assessment, and report the page's
// verdicts to the knowledge-tracing service followed by one progress entry.

#include "services/endpoints.hpp"
#include "structs/question_pair.hpp"
#include "structs/results.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvix::questions {

// As handle_generate_questions, but a service failure gets "Failed to generate questions: ". A negative amount is
// refused as an invalid argument before anything is read or sent. Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<structs::QuestionPair>, std::string> generate_assessment(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::int32_t amount);

// Reports each result in list order, one request at a time, then logs progress once for the first result's topic.
// Stops at the first failure with "Failed to update knowledge: " or "Failed to log progress: "; reports already made
// stay made. An empty list fails with "No results to grade" once the token is obtained. Blocking: worker thread.
[[nodiscard]] std::expected<void, std::string> grade_assessment(const services::endpoints& services,
                                                                std::string app_data_dir,
                                                                std::vector<structs::AssesmentResult> results);

}  // namespace quorvix::questions

#pragma once
// The question commands: the topic list of the learn screen, generated questions for one topic in the current
// question mode, and the two commands behind the assessment screen (generate its questions; report the page's verdicts
// to the knowledge-tracing service followed by one progress entry).

#include "services/endpoints.hpp"
#include "structs/question_pair.hpp"
#include "structs/results.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvix::questions {

// The topics in the service's order. Fails with the token store's or the service client's text, unchanged.
// Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> handle_fetch_topics(
    const services::endpoints& services, std::string app_data_dir);

// Token first, then the question mode, then the service. Fails with the text of whichever step failed, unchanged.
// Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<structs::QuestionPair>, std::string> handle_generate_questions(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::uint64_t amount);

// As handle_generate_questions, but a service failure gets "Failed to generate questions: ". `amount` is zero or more:
// the command table refuses a negative one before the call. Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<structs::QuestionPair>, std::string> generate_assessment(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::int32_t amount);

// Reports each result in list order, one request at a time, then logs progress once for the first result's topic.
// Stops at the first failure with "Failed to update knowledge: " or "Failed to log progress: "; reports already made
// stay made. An empty list fails with "No results to grade" once the token is obtained. Blocking: worker thread.
[[nodiscard]] std::expected<void, std::string> grade_assessment(const services::endpoints& services,
                                                                std::string app_data_dir,
                                                                std::vector<structs::AssesmentResult> results);

}  // namespace quorvix::questions

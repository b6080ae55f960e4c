#pragma once
// The question commands: the topic list of the learn screen, generated questions for one topic in the current
// question mode, and the two commands behind the assessment screen (generate its questions; report the page's verdicts
// to the knowledge-tracing service followed by one progress entry).

#include "questions/outbox.hpp"
#include "services/endpoints.hpp"
#include "structs/question_pair.hpp"
#include "structs/results.hpp"

#include <cstdint>
#include <expected>
#include <optional>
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

// What grading tells a page that named its assessment: null when the service took the results, else
// {"outcome": "kept", "error": <text>} when they wait in the outbox.
struct grading {
    std::optional<std::string> kept_error;
};

template <class Json>
void to_json(Json& out, const grading& g) {
    if (!g.kept_error) {
        out = nullptr;
        return;
    }
    out = Json::object();
    out["outcome"] = "kept";
    out["error"] = *g.kept_error;
}

// Reports each result in list order, one request at a time, then logs progress once for the first result's topic,
// through the outbox (outbox.hpp): the results are kept first and stay kept when the service cannot be reached or
// answers 5xx. Stops at the first failure with "Failed to update knowledge: " or "Failed to log progress: "; reports
// already made stay made. Without `assessment_id` every failure is the command's error, kept or not; with it (see
// is_entry_id, else an error) kept results resolve as `grading` says. An empty list fails with "No results to grade"
// once the token is obtained. Blocking: worker thread.
[[nodiscard]] std::expected<grading, std::string> grade_assessment(const services::endpoints& services,
                                                                   std::string app_data_dir,
                                                                   std::vector<structs::AssesmentResult> results,
                                                                   std::optional<std::string> assessment_id);

// The "Try again" of the completion view, also run after requests that succeed: sends the signed-in account's kept
// results (send_outbox) and returns an outcome per entry. Blocking: worker thread.
[[nodiscard]] std::expected<std::vector<outbox_outcome>, std::string> handle_send_outbox(
    const services::endpoints& services, std::string app_data_dir);

}  // namespace quorvix::questions

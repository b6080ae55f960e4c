/*
 * Both commands obtain a token before they call a service client, and prefix only the client's
 * errors, so a token failure reads the same as in other commands. Generating makes one service
 * call for the whole assessment, while grading makes one per result and a last one for the log.
 */
#include "questions/assessment.hpp"

#include "auth/startup.hpp"
#include "bridge/command.hpp"
#include "questions/generate_private.hpp"
#include "services/progress.hpp"
#include "services/questions.hpp"

namespace quorvix::questions {

std::expected<std::vector<structs::QuestionPair>, std::string> generate_assessment(const services::endpoints& services,
                                                                                   std::string app_data_dir,
                                                                                   std::string topic,
                                                                                   std::int32_t amount) {
    // Widening a negative count would ask the service for some 1.8e19 questions; refuse it like any bad argument.
    if (amount < 0)
        return std::unexpected(bridge::invalid_args("amount", "generate_assessment", "amount must not be negative"));
    // Also reads the question mode; an error from either step is returned without the prefix used
    // below.
    auto request = prepare_generation(services, app_data_dir);
    if (!request) return std::unexpected(request.error());
    auto pairs =
        services::generate_questions(services, request->token, topic, static_cast<std::uint64_t>(amount), request->ai);
    if (!pairs) return std::unexpected("Failed to generate questions: " + pairs.error());
    return pairs;
}

std::expected<void, std::string> grade_assessment(const services::endpoints& services, std::string app_data_dir,
                                                  std::vector<structs::AssesmentResult> results) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    // Also guards results.front() below, which needs at least one element.
    if (results.empty()) return std::unexpected(std::string("No results to grade"));
    for (const auto& result : results) {
        auto reported = services::update_progression(services, *token, result.topic, result.correct);
        // With three results and a failure on the second, the first report stands, and neither the
        // third nor the log entry is sent.
        if (!reported) return std::unexpected("Failed to update knowledge: " + reported.error());
    }
    // Reached only when every report was accepted. Three results thus make four calls, and the
    // topics of the later results are not logged.
    auto logged = services::log_progress(services, *token, results.front().topic);
    if (!logged) return std::unexpected("Failed to log progress: " + logged.error());
    return {};
}

}  // namespace quorvix::questions

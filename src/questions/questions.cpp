#include "questions/questions.hpp"

#include "auth/with_token.hpp"
#include "services/progress.hpp"
#include "services/questions.hpp"
#include "settings/question_type.hpp"

#include <cassert>

namespace quorvix::questions {

namespace {

// What the two question commands need before they ask the service: the token, then the question mode.
struct generation_request {
    std::string token;
    bool ai = false;
};

// The setting is read only once a token is in hand, so a signed-out user never creates conf.json through this.
std::expected<generation_request, std::string> prepare_generation(const services::endpoints& services,
                                                                  const std::string& app_data_dir) {
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    auto ai = settings::read_question_type(app_data_dir);
    if (!ai) return std::unexpected(ai.error());
    return generation_request{std::move(*token), *ai};
}

std::expected<void, std::string> report_results(const services::endpoints& services, const std::string& token,
                                                const std::vector<structs::AssesmentResult>& results) {
    if (results.empty()) return std::unexpected(std::string("No results to grade"));
    for (const auto& result : results) {
        auto reported = services::update_progression(services, token, result.topic, result.correct);
        if (!reported) return std::unexpected("Failed to update knowledge: " + reported.error());
    }
    auto logged = services::log_progress(services, token, results.front().topic);
    if (!logged) return std::unexpected("Failed to log progress: " + logged.error());
    return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> handle_fetch_topics(const services::endpoints& services,
                                                                         std::string app_data_dir) {
    return auth::with_token(services, app_data_dir,
                            [&](const std::string& token) { return services::get_topics(services, token); });
}

std::expected<std::vector<structs::QuestionPair>, std::string> handle_generate_questions(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::uint64_t amount) {
    auto request = prepare_generation(services, app_data_dir);
    if (!request) return std::unexpected(request.error());
    return services::generate_questions(services, request->token, topic, amount, request->ai);
}

std::expected<std::vector<structs::QuestionPair>, std::string> generate_assessment(const services::endpoints& services,
                                                                                   std::string app_data_dir,
                                                                                   std::string topic,
                                                                                   std::int32_t amount) {
    // Widening a negative count would ask the service for some 1.8e19 questions; the table refuses one.
    assert(amount >= 0);
    auto request = prepare_generation(services, app_data_dir);
    if (!request) return std::unexpected(request.error());
    auto pairs =
        services::generate_questions(services, request->token, topic, static_cast<std::uint64_t>(amount), request->ai);
    if (!pairs) return std::unexpected("Failed to generate questions: " + pairs.error());
    return pairs;
}

std::expected<void, std::string> grade_assessment(const services::endpoints& services, std::string app_data_dir,
                                                  std::vector<structs::AssesmentResult> results) {
    return auth::with_token(services, app_data_dir,
                            [&](const std::string& token) { return report_results(services, token, results); });
}

}  // namespace quorvix::questions

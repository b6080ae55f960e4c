/*
 * Runs the question commands: listing topics, generating questions, grading an assessment and
 * resending kept gradings. Generation gets an access token, then the question mode, then asks the
 * service, and the first step to fail ends the command with its error text. Grading checks its
 * input and hands the results to the outbox, whose outcome it turns into a value or an error. No
 * state is held here between calls.
 */
#include "questions/questions.hpp"

#include "auth/with_token.hpp"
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

// Unlike handle_generate_questions, this puts "Failed to generate questions: " before an error
// from the service. Token and settings errors still pass through unchanged.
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

std::expected<grading, std::string> grade_assessment(const services::endpoints& services, std::string app_data_dir,
                                                     std::vector<structs::AssesmentResult> results,
                                                     std::optional<std::string> assessment_id) {
    // Empty results never reach the outbox, so no entry without reports is made. The error is
    // returned from inside the token callback, so it appears only once a token has been obtained.
    if (results.empty()) {
        return auth::with_token(services, app_data_dir, [](const std::string&) -> std::expected<grading, std::string> {
            return std::unexpected(std::string("No results to grade"));
        });
    }
    // The id becomes part of each Idempotency-Key, "a1" giving "a1-1", "a1-2" and "a1-log", so it
    // is checked before anything is kept or sent. An empty id, one with a space or line break, or
    // one of 65 characters stops here.
    if (assessment_id && !is_entry_id(*assessment_id)) {
        return std::unexpected(std::string("The assessment id must be 1 to 64 letters, digits, \"-\" or \"_\""));
    }
    auto outcome =
        deliver_assessment(services, app_data_dir, std::move(results), assessment_id ? *assessment_id : new_entry_id());
    // An error here means there is no outcome for the entry, for example because nobody is signed
    // in.
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->how == delivery::sent) return grading{};
    // A page that did not name its assessment knows only the failure, as before there was an outbox.
    if (outcome->how == delivery::kept && assessment_id) return grading{outcome->error};
    // Reached by a refused report and by a kept entry without a caller's id. In the second case
    // the results are still in the outbox although the caller gets an error.
    return std::unexpected(std::move(outcome->error));
}

std::expected<std::vector<outbox_outcome>, std::string> handle_send_outbox(const services::endpoints& services,
                                                                           std::string app_data_dir) {
    // Waiting for the lock matters because skipping would return an empty list, which the caller
    // could not tell from having nothing kept.
    return send_outbox(services, app_data_dir, when_busy::wait);
}

}  // namespace quorvix::questions

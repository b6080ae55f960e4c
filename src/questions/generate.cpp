/*
 * Passes the token and question mode from prepare_generation to a single service call. amount is
 * already unsigned, so the sign check that generate_assessment makes has no counterpart here.
 */
#include "questions/generate.hpp"

#include "questions/generate_private.hpp"
#include "services/questions.hpp"

namespace quorvix::questions {

std::expected<std::vector<structs::QuestionPair>, std::string> handle_generate_questions(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::uint64_t amount) {
    auto request = prepare_generation(services, app_data_dir);
    if (!request) return std::unexpected(request.error());
    return services::generate_questions(services, request->token, topic, amount, request->ai);
}

}  // namespace quorvix::questions

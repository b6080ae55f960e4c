#include "structs/question_pair.hpp"

#include "structs/json_reader.hpp"

namespace quorvix::structs {

std::expected<QuestionPair, std::string> QuestionPair::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a question object"));
    auto question = string_member(value, "question");
    if (!question) return std::unexpected(question.error());
    auto answer = string_member(value, "answer");
    if (!answer) return std::unexpected(answer.error());
    return QuestionPair{std::move(*question), std::move(*answer)};
}

}  // namespace quorvix::structs

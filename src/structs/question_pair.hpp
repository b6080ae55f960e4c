#pragma once
// One generated question with its expected answer, as the question-generation service sends it and the page shows
// it. Both texts may carry HTML and are passed through untouched.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorvix::structs {

struct QuestionPair {
    std::string question;
    std::string answer;

    // Both members required as strings, in any order; other members are dropped. Repeated members are refused by
    // parse_strict, before a value reaches this.
    [[nodiscard]] static std::expected<QuestionPair, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const QuestionPair&, const QuestionPair&) = default;
};

// Written as {"question":…,"answer":…}. A template so an order-keeping document (ordered_json) keeps that order.
template <class Json>
void to_json(Json& out, const QuestionPair& pair) {
    out = Json::object();
    out["question"] = pair.question;
    out["answer"] = pair.answer;
}

}  // namespace quorvix::structs

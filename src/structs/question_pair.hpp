#pragma once
// One generated question with its expected answer, as the question-generation service sends it and the page shows
// it. Both texts may carry HTML and are passed through untouched. A service may add a hint, a worked solution and an
// answer key (what forms of the answer count as right); each reaches the page only when the service sent it, so a
// record without them is written exactly as one from a service that knows nothing of them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorvix::structs {

// What the page's judge needs to accept an answer written in another form than `value`. Only `kind` and `value` are
// required; the page decides what an unknown kind means.
struct AnswerKey {
    std::string kind;
    std::string value;
    std::optional<bool> lowest_terms;
    std::optional<std::uint64_t> places;
    std::optional<std::vector<std::string>> units;
    std::optional<std::string> variable;
    std::optional<bool> form_required;

    // `kind` and `value` required as strings; the optional members, when present, of their types (`places` an
    // integer of zero or more); other members are dropped.
    [[nodiscard]] static std::expected<AnswerKey, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const AnswerKey&, const AnswerKey&) = default;
};

struct QuestionPair {
    std::string question;
    std::string answer;
    std::optional<std::string> hint;
    std::optional<std::vector<std::string>> solution;
    std::optional<AnswerKey> key;

    // `question` and `answer` required as strings, in any order; `hint` (a string), `solution` (an array of strings)
    // and `key` (an AnswerKey) optional but of their type when present; other members are dropped. Repeated members
    // are refused by parse_strict, before a value reaches this.
    [[nodiscard]] static std::expected<QuestionPair, std::string> from_json(const nlohmann::json& value);

    friend bool operator==(const QuestionPair&, const QuestionPair&) = default;
};

// Written with the members in declaration order, an absent optional one left out. Templates so an order-keeping
// document (ordered_json) keeps that order.
template <class Json>
void to_json(Json& out, const AnswerKey& key) {
    out = Json::object();
    out["kind"] = key.kind;
    out["value"] = key.value;
    if (key.lowest_terms) out["lowest_terms"] = *key.lowest_terms;
    if (key.places) out["places"] = *key.places;
    if (key.units) out["units"] = *key.units;
    if (key.variable) out["variable"] = *key.variable;
    if (key.form_required) out["form_required"] = *key.form_required;
}

// {"question":…,"answer":…} and then, only those the service sent, "hint", "solution" and "key".
template <class Json>
void to_json(Json& out, const QuestionPair& pair) {
    out = Json::object();
    out["question"] = pair.question;
    out["answer"] = pair.answer;
    if (pair.hint) out["hint"] = *pair.hint;
    if (pair.solution) out["solution"] = *pair.solution;
    if (pair.key) {
        Json key;
        to_json(key, *pair.key);
        out["key"] = std::move(key);
    }
}

}  // namespace quorvix::structs

// The questions resource: the topics, and generated questions in plain or word form.

#include "api/answers.hpp"
#include "api/handlers.hpp"
#include "api/service.hpp"
#include "learning/generators.hpp"

namespace quorvix::server {

namespace {

// The refusal text in generate spells this bound out, so both change together. The bound is
// inclusive: 50 is accepted and 51 answers 400.
constexpr std::size_t k_max_amount = 50;

// A generated question as the service sends it: question, answer, hint, solution and the key, in
// that order (server/README.md); the key's optional members only when they say something.
nlohmann::ordered_json question_record(const question_pair& q) {
    // ordered_json writes members in the order they are assigned, so the assignments below fix the
    // order the client sees; a plain json object would sort them by name.
    nlohmann::ordered_json key = nlohmann::ordered_json::object();
    key["kind"] = q.key.kind;
    key["value"] = q.key.value;
    if (q.key.lowest_terms) key["lowest_terms"] = true;
    if (q.key.places) key["places"] = *q.key.places;
    if (!q.key.units.empty()) key["units"] = q.key.units;
    if (!q.key.variable.empty()) key["variable"] = q.key.variable;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["question"] = q.question;
    record["answer"] = q.answer;
    record["hint"] = q.hint;
    record["solution"] = q.solution;
    record["key"] = std::move(key);
    return record;
}

// An unknown topic shows up only when the generator is asked, after the query has been checked: a
// bad amount for an unknown topic therefore answers 400, not 404. The route has to carry a
// placeholder, since at(0) throws without one.
http_response generate(service& svc, const api_request& req, question_style style) {
    auto topic = name_from_parameter(req.parameters.at(0), "topic");
    if (!topic) return json_error(400, topic.error());
    const auto amount_text = query_parameter(req, "amount");
    if (!amount_text) return json_error(400, "The query parameter \"amount\" is required");
    const auto amount = parse_unsigned(*amount_text);
    if (!amount || *amount > k_max_amount) {
        return json_error(400, "The query parameter \"amount\" must be a whole number from 0 to 50");
    }
    std::optional<std::vector<question_pair>> questions;
    if (const auto seed_text = query_parameter(req, "seed")) {
        const auto seed = parse_unsigned(*seed_text);
        if (!seed) return json_error(400, "The query parameter \"seed\" must be a whole number");
        // The seeded engine belongs to this request alone, so it needs no lock, and it leaves the
        // shared one where it was. The same seed starts the same sequence of draws again.
        std::mt19937_64 engine(*seed);
        questions = generate_questions(*topic, *amount, style, engine);
    } else {
        // Requests can draw from this one engine on different threads, and each draw changes its
        // state, so the lock is held through the whole generation.
        const std::scoped_lock lock(svc.rng_mutex);
        questions = generate_questions(*topic, *amount, style, svc.rng);
    }
    if (!questions) return json_error(404, "Unknown topic \"" + *topic + "\"");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& q : *questions) out.push_back(question_record(q));
    return {.status = 200, .content_type = "application/json", .body = dump(out), .headers = {}};
}

}  // namespace

http_response modules(service&, const api_request&) { return json_answer(200, topic_names()); }

http_response generate_plain(service& svc, const api_request& req) { return generate(svc, req, question_style::plain); }

http_response generate_word(service& svc, const api_request& req) { return generate(svc, req, question_style::word); }

}  // namespace quorvix::server

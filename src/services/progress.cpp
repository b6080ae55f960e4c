/*
 * Reads a student's skill progress from the knowledge service and reports new results to it. Every
 * public function builds its request with detail::authorised, directly or through
 * performance_request. Most reads then pass through body_of_any_status into a decoder, while
 * writes go through report, where the status decides. The report_ functions keep that status in
 * their error and send an idempotency key; update_progression and log_progress send the same
 * requests without a key and return only the message.
 */
#include "services/progress.hpp"

#include "services/http.hpp"
#include "services/questions_private.hpp"

namespace quorvix::services {

namespace {

// The skill is escaped into one path segment, so "a/b" becomes "a%2Fb" and cannot add a level to
// the path. The tail is appended as it is and must bring its own leading slash.
std::string skill_url(const endpoints& services, const std::string& skill, const char* tail) {
    return services.knowledge_url + "/students/skills/" + encode_segment(skill) + tail;
}

// Reading requests whose status is not examined: whatever body arrived is decoded by the caller.
std::expected<std::string, std::string> body_of_any_status(const request& req) {
    auto answer = send(req);
    if (!answer) return std::unexpected(answer.error().message);
    // A body that broke off is dropped in favour of its error, so a decoder never sees half a
    // document.
    if (answer->body_error) return std::unexpected(*answer->body_error);
    return std::move(answer->body);
}

// A report counts only once the service accepted it; a refused one must not look saved to the caller.
std::expected<void, report_failure> report(const request& req) {
    auto answer = send(req);
    // Status 0 marks a report that got no response head, as opposed to one the service answered
    // and refused.
    if (!answer) return std::unexpected(report_failure{0, answer.error().message});
    // The status alone decides: a body that breaks off after a success code does not undo the
    // acceptance.
    if (!detail::is_success(answer->status)) {
        return std::unexpected(report_failure{answer->status, detail::status_error("API error ", *answer)});
    }
    return {};
}

// Taken by value so that the message can be moved out; the status is lost here.
std::expected<void, std::string> message_only(std::expected<void, report_failure> reported) {
    if (!reported) return std::unexpected(std::move(reported.error().message));
    return {};
}

// Shared by update_progression and report_performance so that both send the same URL and body. The
// two possible bodies are fixed literals and need no JSON escaping.
request performance_request(const endpoints& services, const std::string& token, const std::string& skill,
                            bool correct) {
    request req = detail::authorised("PATCH", skill_url(services, skill, "/performance"), token, services);
    req.json_body = correct ? R"({"correct":true})" : R"({"correct":false})";
    return req;
}

}  // namespace

std::expected<std::vector<structs::SkillProgression>, std::string> get_progression(const endpoints& services,
                                                                                   const std::string& token) {
    auto body =
        body_of_any_status(detail::authorised("GET", services.knowledge_url + "/students/skills/", token, services));
    if (!body) return std::unexpected(body.error());
    return detail::decode_list<structs::SkillProgression>(*body);
}

// The "history" segment here cannot be confused with a skill of that name, because skill_url puts
// a further segment after the skill.
std::expected<std::vector<std::string>, std::string> get_historical_skills(const endpoints& services,
                                                                           const std::string& token) {
    auto body = body_of_any_status(
        detail::authorised("GET", services.knowledge_url + "/students/skills/history", token, services));
    if (!body) return std::unexpected(body.error());
    return detail::decode_names(*body);
}

std::expected<std::vector<structs::SkillProgressionWithDate>, std::string> get_skill_history(const endpoints& services,
                                                                                             const std::string& token,
                                                                                             const std::string& skill) {
    auto answer = send(detail::authorised("GET", skill_url(services, skill, "/history"), token, services));
    if (!answer) return std::unexpected(answer.error().message);
    // Checked before body_error, so a refused request whose body also broke off is reported by its
    // status. Unlike the other two reads, an error answer never reaches the decoder.
    if (!detail::is_success(answer->status)) return std::unexpected(detail::status_error("API error ", *answer));
    if (answer->body_error) return std::unexpected(*answer->body_error);
    return detail::decode_list<structs::SkillProgressionWithDate>(answer->body);
}

std::expected<void, std::string> update_progression(const endpoints& services, const std::string& token,
                                                    const std::string& skill, bool correct) {
    return message_only(report(performance_request(services, token, skill, correct)));
}

std::expected<void, std::string> log_progress(const endpoints& services, const std::string& token,
                                              const std::string& skill) {
    return message_only(report(detail::authorised("POST", skill_url(services, skill, "/log"), token, services)));
}

// The same key on a repeated call marks it as the same report. That matters after a failure with
// status 0, when the caller cannot tell whether the service received the first attempt.
std::expected<void, report_failure> report_performance(const endpoints& services, const std::string& token,
                                                       const std::string& skill, bool correct, const std::string& key) {
    request req = performance_request(services, token, skill, correct);
    req.idempotency_key = key;
    return report(req);
}

std::expected<void, report_failure> report_log(const endpoints& services, const std::string& token,
                                               const std::string& skill, const std::string& key) {
    // The skill travels in the URL alone; this POST carries no JSON body.
    request req = detail::authorised("POST", skill_url(services, skill, "/log"), token, services);
    req.idempotency_key = key;
    return report(req);
}

}  // namespace quorvix::services

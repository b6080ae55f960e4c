// The skills resource of the signed-in student: progressions, answers recorded with knowledge tracing, and the
// history of logged progressions.

#include "accounts/names.hpp"
#include "api/answers.hpp"
#include "api/handlers.hpp"
#include "api/service.hpp"
#include "learning/bkt.hpp"

#include "base/encoding.hpp"

namespace quorvix::server {

namespace {

using json = nlohmann::json;

// Measured by std::string::size(), so in bytes of the decoded name and not in characters: a letter
// that UTF-8 writes in two bytes counts twice.
constexpr std::size_t k_max_name_bytes = 200;

// The one JSON shape of a logged progression: log_skill answers with it and skill_history lists
// it, so a member changed here changes both.
json log_entry(const skill_log_entry& row) {
    json entry = json::object();
    entry["skill_name"] = row.skill_name;
    entry["progression"] = row.progression;
    entry["recorded_at"] = iso8601_utc(row.recorded_at);
    return entry;
}

}  // namespace

// Turns a path parameter into a name, or into a message that the handlers send as a 400. `what` is
// the noun in each message. The malformed flag is looked at first, so the text of a bad escape is
// not judged any further.
result<std::string> name_from_parameter(const path_parameter& parameter, std::string_view what) {
    const auto& name = parameter.decoded;
    if (parameter.malformed)
        return std::unexpected("The " + std::string(what) + " name has a malformed percent escape");
    if (name.empty()) return std::unexpected("The " + std::string(what) + " name is empty");
    if (name.size() > k_max_name_bytes) return std::unexpected("The " + std::string(what) + " name is too long");
    if (auto checked = check_path_name(name, what); !checked) return std::unexpected(checked.error());
    return name;
}

http_response list_progressions(service& svc, const api_request& req) {
    auto rows = svc.storage->progressions(req.user->id);
    if (!rows) return svc.storage_failure("progressions", rows.error());
    // Starts as an array, so a student without rows gets [] and not the null that an untouched
    // json value would give.
    json out = json::array();
    // Since `out` is an array, the two string-keyed pairs become one object in it.
    for (const auto& row : *rows) out.push_back({{"skill_name", row.skill_name}, {"progression", row.progression}});
    return json_answer(200, out);
}

http_response list_logged_skills(service& svc, const api_request& req) {
    auto names = svc.storage->logged_skills(req.user->id);
    if (!names) return svc.storage_failure("logged skills", names.error());
    return json_answer(200, *names);
}

http_response skill_history(service& svc, const api_request& req) {
    auto skill = name_from_parameter(req.parameters.at(0), "skill");
    if (!skill) return json_error(400, skill.error());
    auto rows = svc.storage->skill_history(req.user->id, *skill);
    if (!rows) return svc.storage_failure("skill history", rows.error());
    json out = json::array();
    for (const auto& row : *rows) out.push_back(log_entry(row));
    return json_answer(200, out);
}

// Checks the name, the body and the idempotency key before it touches storage, so a 400 means that
// nothing was recorded.
http_response record_performance(service& svc, const api_request& req) {
    auto skill = name_from_parameter(req.parameters.at(0), "skill");
    if (!skill) return json_error(400, skill.error());
    auto body = parse_object(req.http);
    if (!body) return json_error(400, body.error());
    const auto correct = body->find("correct");
    if (correct == body->end()) return json_error(400, "Missing member \"correct\"");
    // Strict on purpose of the type: 1 or "true" is refused here, because get<bool>() below throws
    // on anything but a JSON boolean.
    if (!correct->is_boolean()) return json_error(400, "Member \"correct\" must be a boolean");
    auto key = idempotency_key(req.http);
    if (!key) return json_error(400, key.error());
    const bkt_parameters parameters;
    // The model's update is handed to storage as a function of the current value, so this handler
    // never reads a value and writes it back in two calls. A skill without a value yet starts from
    // the prior.
    auto next = svc.storage->observe_once(req.user->id, *skill, correct->get<bool>(),
                                          [&](std::optional<double> current, bool right) {
                                              return bkt_update(current.value_or(parameters.prior), right, parameters);
                                          },
                                          {.key = *key, .now = svc.now()});
    // The result has two layers: the outer error is a storage failure (500), the inner one a bound
    // that the student reached (429). The outer one must be tested first, since *next is only
    // there without it.
    if (!next) return svc.storage_failure("observe", next.error());
    if (!*next) return svc.bound_answer(next->error());
    auto answer = json_answer(200, {{"skill_name", *skill}, {"progression", (*next)->value}});
    // Runs last because it needs both the stored outcome and the finished answer; a response it
    // returns is sent in place of that answer.
    if (auto refused = repeat_answer(**next, answer)) return *refused;
    return answer;
}

http_response log_skill(service& svc, const api_request& req) {
    auto skill = name_from_parameter(req.parameters.at(0), "skill");
    if (!skill) return json_error(400, skill.error());
    auto key = idempotency_key(req.http);
    if (!key) return json_error(400, key.error());
    // A skill never observed is logged at the prior: that is what the model believes of it.
    auto entry = svc.storage->log_progression_once(req.user->id, *skill, bkt_parameters{}.prior,
                                                   {.key = *key, .now = svc.now()});
    // The same two layers as in record_performance: storage failure first, then the reached bound.
    if (!entry) return svc.storage_failure("log progression", entry.error());
    if (!*entry) return svc.bound_answer(entry->error());
    auto answer = json_answer(201, log_entry((*entry)->value));
    if (auto refused = repeat_answer(**entry, answer)) return *refused;
    return answer;
}

http_response not_found(service&, const api_request&) { return json_error(404, "Not found"); }

}  // namespace quorvix::server

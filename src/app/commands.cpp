#include "app/commands.hpp"

#include "auth/signin.hpp"
#include "auth/startup.hpp"
#include "details/details.hpp"
#include "progress/progress.hpp"
#include "questions/questions.hpp"
#include "settings/question_type.hpp"

#include <array>

namespace quorvix::app {

using bridge::define;
using bridge::runs;

namespace {

// A command whose service settings are looked up when it runs, not when the table is made. Without settings it
// rejects with the reason.
template <auto Fn, std::size_t N>
bridge::command late(std::string name, runs mode, const bridge::key (&key_list)[N], endpoints_source source) {
    auto run = [name, mode, keys = std::to_array(key_list),
                source = std::move(source)](const bridge::json& args) -> bridge::reply {
        auto services = source();
        if (!services) return std::unexpected(services.error());
        return define<Fn>(name, mode, keys, *services).run(args);
    };
    return bridge::command{std::move(name), mode, std::move(run)};
}

// A command whose success shows the service is within reach again, so results kept in the outbox are sent then, in
// the background; a send already under way is not waited for. check_sign_in_status answers false, not an error,
// when it cannot reach the service.
bridge::command then_send_kept(bridge::command c, const endpoints_source& source, const bridge::executor& background) {
    if (!background) return c;
    c.run = [run = std::move(c.run), source, background](const bridge::json& args) -> bridge::reply {
        auto reply = run(args);
        const auto dir = args.is_object() ? args.find("app_data_dir") : args.end();
        if (!reply || *reply == bridge::json(false) || dir == args.end() || !dir->is_string()) return reply;
        background([source, app_data_dir = dir->get<std::string>()] {
            try {
                auto services = source();
                if (services)
                    static_cast<void>(questions::send_outbox(*services, app_data_dir, questions::when_busy::skip));
            } catch (const std::exception&) {
                // Nobody waits for this send; what it could not send stays kept for the next one.
            }
        });
        return reply;
    };
    return c;
}

// The status check, whose settings are looked up when it runs. With `unchecked` at `fail`, a saved sign-in that
// cannot be checked (no service answers, or the services never started) fails with the reason; otherwise, and with
// no sign-in saved, it answers false.
std::expected<bool, std::string> sign_in_status(const endpoints_source& source, auth::unchecked_sign_in unchecked,
                                                const std::string& app_data_dir) {
    auto services = source();
    if (!services && unchecked == auth::unchecked_sign_in::fail && auth::has_saved_sign_in(app_data_dir))
        return std::unexpected(services.error());
    if (!services) return false;
    return auth::check_sign_in_status(*services, app_data_dir, unchecked);
}

// check_sign_in_status takes one optional member besides its key: "report_unreachable": true asks it to fail, rather
// than answer false, when the saved sign-in cannot be checked. A caller that does not send it gets false as before.
bridge::command status_check(endpoints_source source) {
    auto run = [source = std::move(source)](const bridge::json& args) -> bridge::reply {
        auto flag = args.is_object() ? args.find("report_unreachable") : args.end();
        bool report = flag != args.end() && flag->is_boolean() && flag->get<bool>();
        auto unchecked = report ? auth::unchecked_sign_in::fail : auth::unchecked_sign_in::signed_out;
        return define<&sign_in_status>("check_sign_in_status", runs::async, {"app_data_dir"}, source, unchecked)
            .run(args);
    };
    return bridge::command{"check_sign_in_status", runs::async, std::move(run)};
}

}  // namespace

std::vector<bridge::command> command_table(const services::endpoints& services, bridge::executor background) {
    return command_table_for([services]() -> std::expected<services::endpoints, std::string> { return services; },
                             std::move(background));
}

std::vector<bridge::command> command_table_for(endpoints_source services, bridge::executor background) {
    auto reaching = [&](bridge::command c) { return then_send_kept(std::move(c), services, background); };
    return {
        reaching(late<&auth::signin>("signin", runs::async, {"app_data_dir", "username", "password"}, services)),
        late<&details::handle_sign_up>("handle_sign_up", runs::async,
                                       {"first_name", "last_name", "username", "password"}, services),
        define<&details::handle_sign_out>("handle_sign_out", runs::async, {"app_data_dir"}),
        reaching(status_check(services)),
        reaching(late<&details::get_account_details>("get_account_details", runs::async, {"app_data_dir"}, services)),
        reaching(late<&questions::handle_fetch_topics>("handle_fetch_topics", runs::async, {"app_data_dir"}, services)),
        reaching(late<&questions::handle_generate_questions>("handle_generate_questions", runs::async,
                                                             {"app_data_dir", "topic", "amount"}, services)),
        reaching(late<&questions::generate_assessment>(
            "generate_assessment", runs::async, {"app_data_dir", "topic", bridge::non_negative("amount")}, services)),
        // Sends the account's older kept results itself, before these.
        late<&questions::grade_assessment>("grade_assessment", runs::async,
                                           {"app_data_dir", "results", "assessment_id"}, services),
        late<&questions::handle_send_outbox>("handle_send_outbox", runs::async, {"app_data_dir"}, services),
        reaching(late<&progress::handle_fetch_progression>("handle_fetch_progression", runs::async, {"app_data_dir"},
                                                           services)),
        reaching(late<&progress::handle_fetch_skill_history>("handle_fetch_skill_history", runs::async,
                                                             {"app_data_dir", "skill_name"}, services)),
        reaching(late<&progress::handle_fetch_historical_skills>("handle_fetch_historical_skills", runs::async,
                                                                 {"app_data_dir"}, services)),
        reaching(late<&progress::handle_update_progression>("handle_update_progression", runs::async,
                                                            {"app_data_dir", "skill", "correct"}, services)),
        define<&settings::read_question_type>("read_question_type", runs::sync, {"app_data_dir"}),
        define<&settings::toggle_question_type>("toggle_question_type", runs::sync, {"app_data_dir"}),
    };
}

}  // namespace quorvix::app

#include "app/commands.hpp"

#include "auth/signin.hpp"
#include "auth/startup.hpp"
#include "details/account.hpp"
#include "details/signout.hpp"
#include "details/signup.hpp"
#include "progress/fetch.hpp"
#include "progress/update.hpp"
#include "questions/assessment.hpp"
#include "questions/generate.hpp"
#include "questions/topics.hpp"
#include "settings/question_type.hpp"

namespace quorvix::app {

using bridge::define;
using bridge::runs;

std::vector<bridge::command> command_table(const services::endpoints& services) {
    return {
        define<&auth::signin>("signin", runs::async, {"app_data_dir", "username", "password"}, services),
        define<&details::handle_sign_up>("handle_sign_up", runs::async,
                                         {"first_name", "last_name", "username", "password"}, services),
        define<&details::handle_sign_out>("handle_sign_out", runs::async, {"app_data_dir"}),
        define<&auth::check_sign_in_status>("check_sign_in_status", runs::async, {"app_data_dir"}, services),
        define<&details::get_account_details>("get_account_details", runs::async, {"app_data_dir"}, services),
        define<&questions::handle_fetch_topics>("handle_fetch_topics", runs::async, {"app_data_dir"}, services),
        define<&questions::handle_generate_questions>("handle_generate_questions", runs::async,
                                                      {"app_data_dir", "topic", "amount"}, services),
        define<&questions::generate_assessment>("generate_assessment", runs::async, {"app_data_dir", "topic", "amount"},
                                                services),
        define<&questions::grade_assessment>("grade_assessment", runs::async, {"app_data_dir", "results"}, services),
        define<&progress::handle_fetch_progression>("handle_fetch_progression", runs::async, {"app_data_dir"},
                                                    services),
        define<&progress::handle_fetch_skill_history>("handle_fetch_skill_history", runs::async,
                                                      {"app_data_dir", "skill_name"}, services),
        define<&progress::handle_fetch_historical_skills>("handle_fetch_historical_skills", runs::async,
                                                          {"app_data_dir"}, services),
        define<&progress::handle_update_progression>("handle_update_progression", runs::async,
                                                     {"app_data_dir", "skill", "correct"}, services),
        define<&settings::read_question_type>("read_question_type", runs::sync, {"app_data_dir"}),
        define<&settings::toggle_question_type>("toggle_question_type", runs::sync, {"app_data_dir"}),
    };
}

}  // namespace quorvix::app

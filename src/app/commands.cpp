#include "app/commands.hpp"

#include "auth/signin.hpp"
#include "auth/startup.hpp"
#include "details/account.hpp"
#include "details/signout.hpp"
#include "details/signup.hpp"
#include "settings/question_type.hpp"

namespace quorvix::app {

using bridge::define;
using bridge::runs;

std::vector<bridge::command> command_table(const services::endpoints& services) {
    (void)services;
    return {
        define<&auth::signin>("signin", runs::async, {"app_data_dir", "username", "password"}, services),
        define<&details::handle_sign_up>("handle_sign_up", runs::async,
                                         {"first_name", "last_name", "username", "password"}, services),
        define<&details::handle_sign_out>("handle_sign_out", runs::async, {"app_data_dir"}),
        define<&auth::check_sign_in_status>("check_sign_in_status", runs::async, {"app_data_dir"}, services),
        define<&details::get_account_details>("get_account_details", runs::async, {"app_data_dir"}, services),
        define<&settings::read_question_type>("read_question_type", runs::sync, {"app_data_dir"}),
        define<&settings::toggle_question_type>("toggle_question_type", runs::sync, {"app_data_dir"}),
    };
}

}  // namespace quorvix::app

#include "app/commands.hpp"

#include "settings/question_type.hpp"

namespace quorvix::app {

using bridge::define;
using bridge::runs;

std::vector<bridge::command> command_table(const services::endpoints& services) {
    (void)services;
    return {
        define<&settings::read_question_type>("read_question_type", runs::sync, {"app_data_dir"}),
        define<&settings::toggle_question_type>("toggle_question_type", runs::sync, {"app_data_dir"}),
    };
}

}  // namespace quorvix::app

#include "app/run.hpp"

#include "app/commands.hpp"
#include "app/config.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"

#include <iostream>

namespace quorvix::app {

int run(int argc, char** argv) {
    auto settings = read_config(argc, argv, process_env);
    if (!settings) {
        std::cerr << "quorvix: " << settings.error() << "\n";
        return 2;
    }
    bridge::dispatcher commands(command_table(settings->services), shell::run_on_worker);
    shell::options opts{.automation = settings->automation};
    return shell::run_application(argc, argv, opts, commands);
}

}  // namespace quorvix::app

#include "app/run.hpp"

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/local_server.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/application.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell_commands.hpp"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <string_view>
#include <vector>

#ifndef QUORVIX_VERSION
#define QUORVIX_VERSION "0"
#endif
#ifndef QUORVIX_SERVER_RELATIVE_PATH
#define QUORVIX_SERVER_RELATIVE_PATH "../libexec/quorvix/quorvix-server"
#endif

namespace quorvix::app {

namespace {

// Where the companion server is and where it keeps its data, or why it cannot run.
std::expected<local_server::options, std::string> local_server_options() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot find the application's own executable: " + ec.message());
    auto executable = find_server_executable(self, QUORVIX_SERVER_RELATIVE_PATH);
    if (!executable) return std::unexpected(executable.error());
    // The server's own default, passed explicitly so the app knows where its CA certificate is.
    auto data_dir = default_server_data_dir(process_env);
    if (!data_dir) return std::unexpected(data_dir.error());
    return local_server::options{.executable = std::move(*executable),
                                 .data_dir = std::move(*data_dir),
                                 .socket_parent = socket_parent_dir(process_env)};
}

// The program's commands and the shell's own, in one table.
std::vector<bridge::command> with_shell_commands(std::vector<bridge::command> table, const shell::options& opts) {
    auto shell = shell::shell_commands(opts.identifier);
    table.insert(table.end(), std::make_move_iterator(shell.begin()), std::make_move_iterator(shell.end()));
    return table;
}

}  // namespace

int run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "quorvix " << QUORVIX_VERSION << "\n";
            return 0;
        }
    }
    auto settings = read_config(argc, argv, process_env);
    if (!settings) {
        std::cerr << "quorvix: " << settings.error() << "\n" << std::flush;
        // Launched from the desktop's menu, standard error is seen by nobody.
        shell::show_error_dialog(argc, argv, shell::options{}, "quorvix: " + settings.error());
        return 2;
    }
    shell::options opts{.automation = settings->automation};
    if (!settings->local_services) {
        bridge::dispatcher commands(with_shell_commands(command_table(settings->services, shell::run_on_worker), opts),
                                    shell::run_on_worker);
        return shell::run_application(argc, argv, opts, commands);
    }

    // The server is started only by the instance that opens the window, and requests wait for it to listen.
    auto server = local_server::make(local_server_options());
    opts.started = [server] { server->launch(); };
    bridge::dispatcher commands(
        with_shell_commands(command_table_for([server] { return server->endpoints(); }, shell::run_on_worker), opts),
        shell::run_on_worker);
    int status = shell::run_application(argc, argv, opts, commands);
    server->stop();
    return status;
}

}  // namespace quorvix::app

#include "run.hpp"

#include "options.hpp"
#include "server.hpp"
#include "tls.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

namespace quorvix::server {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    auto options = parse_command_line(args, environment);
    if (!options) {
        std::cerr << "quorvix-server: " << options.error() << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << usage_text();
        return 0;
    }
    // Everything this program writes is private (the database holds password hashes); files
    // meant to be shared, such as the CA certificate, get their mode set explicitly.
    ::umask(077);
    if (options->print_ca_path) {
        auto files = ensure_tls_files(options->data_dir);
        if (!files) {
            std::cerr << "quorvix-server: " << files.error() << "\n";
            return 1;
        }
        std::cout << files->ca_certificate.string() << std::endl;
        return 0;
    }

    // Blocked here, before any thread exists, so every thread inherits the mask and only the
    // waiter below receives them; the server is then stopped from an ordinary thread, not a handler.
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up mid-answer must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    server_options settings;
    settings.data_dir = options->data_dir;
    settings.port = options->port;
    settings.seed = options->seed;
    settings.database = options->database;
    auto srv = server::create(std::move(settings));
    if (!srv) {
        std::cerr << "quorvix-server: " << srv.error() << "\n";
        return 1;
    }
    auto port = (*srv)->bind();
    if (!port) {
        std::cerr << "quorvix-server: " << port.error() << "\n";
        return 1;
    }

    std::jthread waiter([&server = **srv, signals](std::stop_token stop) {
        const timespec interval{.tv_sec = 0, .tv_nsec = 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&signals, nullptr, &interval) > 0) {
                server.stop();
                return;
            }
        }
    });

    std::cout << "listening on https://127.0.0.1:" << *port << std::endl;
    const bool served = (*srv)->run();
    waiter.request_stop();
    waiter.join();
    if (!served) {
        std::cerr << "quorvix-server: the server stopped with an error\n";
        return 1;
    }
    return 0;
}

}  // namespace quorvix::server

// The floor of the server benchmark: the same HTTPS layer answering every request with one fixed
// body, on the I/O threads, with nothing behind it.
#include "transport/https.hpp"
#include "transport/tls.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    using namespace quorvix::server;
    if (argc != 3) {
        std::cerr << "usage: quorvix-server-floor DATA_DIR PORT\n";
        return 2;
    }
    ::umask(077);
    // Threads inherit the signal mask of the thread that starts them, so both signals are blocked
    // before the server exists.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    auto files = ensure_tls_files(argv[1]);
    if (!files) {
        std::cerr << files.error() << "\n";
        return 1;
    }
    network_limits limits;
    limits.max_connections_per_address = 100'000;
    limits.max_connections = 100'000;
    auto server = https_server::create(
        {.certificate_chain_file = files->server_certificate.string(), .private_key_file = files->server_key.string()},
        limits, [](http_request, responder respond) {
            respond({.status = 200, .content_type = "application/json", .body = R"(["fixed"])", .headers = {}});
        });
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    auto bound = (*server)->listen("127.0.0.1", std::stoi(argv[2]));
    if (!bound) {
        std::cerr << bound.error() << "\n";
        return 1;
    }
    (*server)->stop_on_signals();
    // std::endl flushes, so a program reading through a pipe sees the line before run() starts.
    std::cout << "listening on https://" << *bound << std::endl;
    (*server)->run();
    return 0;
}

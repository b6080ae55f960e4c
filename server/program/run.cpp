/*
 * Carries out one command line: it prints the usage text or the CA certificate path, makes a
 * reviewer account, or serves until stopped. The parsed options are copied field by field into the
 * settings, which are moved into server::create; the account branch and the serving branch each
 * build their own server from them. The order matters: the umask is set before the data directory
 * is touched, and signals are blocked before a server exists. Each failing step writes one message
 * to standard error and ends the run.
 */
#include "program/run.hpp"

#include "api/server.hpp"
#include "program/options.hpp"
#include "transport/tls.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace quorvix::server {

namespace {

// Handed to parse_command_line as its way to look up variables. An unset variable gives nullopt
// and one set to nothing gives an empty string, so the parser can tell the two apart.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Each connection holds a descriptor: raise the soft limit towards what the connection limit needs.
void raise_descriptor_limit(std::size_t connections) {
    rlimit limit{};
    // Failure here or in setrlimit is ignored: the program then goes on with the limit it already
    // has.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // With 1000 connections this asks for 1256 descriptors, or for the hard limit if that is
    // lower. A soft limit of 1024 is raised to 1256; one of 4096 stays, because the test below
    // never lowers it.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(connections) + 256);
    if (wanted > limit.rlim_cur) {
        limit.rlim_cur = wanted;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One line from standard input; on a terminal it asks twice, without echo.
result<std::string> read_password(const std::string& username) {
    // Piped input gets no prompt and no second question, so a script supplies the password as a
    // single line.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    const auto read_line = [&](const std::string& prompt) -> std::optional<std::string> {
        if (terminal) std::cerr << prompt << std::flush;
        std::string line;
        // Only a failed read, such as end of input, gives nullopt; an empty line comes back as an
        // empty string.
        if (!std::getline(std::cin, line)) return std::nullopt;
        // A line piped from a file with CRLF endings still carries the carriage return, which
        // would otherwise become part of the password.
        if (line.ends_with('\r')) line.pop_back();
        // With echo off the user's Enter does not move the cursor, so the line break is written
        // here.
        if (terminal) std::cerr << "\n";
        return line;
    };
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        // Only the echo flag changes, in a copy, so the saved settings can be put back. TCSAFLUSH
        // also drops anything typed before the prompt appeared.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    auto first = read_line("Password for " + username + ": ");
    // Starting as a copy of the first line lets piped input pass the comparison below without a
    // second read.
    std::optional<std::string> second = first;
    if (terminal && first) second = read_line("Once more: ");
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!first || !second) return std::unexpected("No password on standard input");
    if (*first != *second) return std::unexpected("The two passwords differ");
    return *first;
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
        // The path is all that goes to standard output, so a script can capture it; errors go to
        // standard error.
        std::cout << files->ca_certificate.string() << std::endl;
        return 0;
    }

    // Blocked here, before any thread exists, so every thread inherits the mask: a signal that comes
    // while the server starts stays pending until the server's own threads take it.
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up mid-answer must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit(options->max_connections);

    // The options are copied, not moved, because the account name and the socket path are still
    // read from them after the settings have been moved away.
    server_options settings;
    settings.data_dir = options->data_dir;
    settings.listen_address = options->listen_address;
    settings.port = options->port;
    settings.unix_socket = options->unix_socket;
    settings.seed = options->seed;
    settings.database = options->database;
    settings.database_connections = options->database_connections;
    settings.certificate_file = options->certificate_file;
    settings.key_file = options->key_file;
    settings.signing_key_file = options->signing_key_file;
    settings.login_queue = options->login_queue;
    settings.bounds = {.skills = options->max_skills_per_student,
                       .log_entries_per_day = options->max_history_per_skill_per_day};
    settings.network.trusted_proxies = options->trusted_proxies;
    settings.network.max_connections = options->max_connections;
    settings.network.max_connections_per_address = options->max_connections_per_address;
    settings.network.request_timeout = std::chrono::seconds(options->request_timeout_seconds);
    settings.logins = {.per_user = options->login_attempts_per_user,
                       .per_address = options->login_attempts_per_address,
                       .window_seconds = options->login_window_seconds,
                       .delay = std::chrono::seconds(1)};
    settings.registrations.per_address = options->registrations_per_address;
    settings.requests.per_second = options->requests_per_student;
    // The password is read before the server is created, so missing or differing input ends the
    // run early. This branch returns without calling bind, so it never listens.
    if (options->add_reviewer) {
        auto password = read_password(*options->add_reviewer);
        if (!password) {
            std::cerr << "quorvix-server: " << password.error() << "\n";
            return 1;
        }
        auto srv = server::create(std::move(settings));
        if (!srv) {
            std::cerr << "quorvix-server: " << srv.error() << "\n";
            return 1;
        }
        if (auto made = (*srv)->add_reviewer(*options->add_reviewer, *password); !made) {
            std::cerr << "quorvix-server: " << made.error() << "\n";
            return 1;
        }
        std::cout << "Made the reviewer account " << *options->add_reviewer << std::endl;
        return 0;
    }
    auto srv = server::create(std::move(settings));
    if (!srv) {
        std::cerr << "quorvix-server: " << srv.error() << "\n";
        return 1;
    }
    // Binding is a step of its own so that an address already in use is reported before the
    // "listening" line is printed.
    auto port = (*srv)->bind();
    if (!port) {
        std::cerr << "quorvix-server: " << port.error() << "\n";
        return 1;
    }

    (*srv)->stop_on_signals();
    // std::endl flushes, so a process reading this output through a pipe sees the line before
    // run() blocks.
    if (options->unix_socket.empty()) {
        std::cout << "listening on https://" << (*srv)->address() << std::endl;
    } else {
        std::cout << "listening on unix:" << (*srv)->address() << std::endl;
    }
    const bool served = (*srv)->run();
    if (!served) {
        std::cerr << "quorvix-server: the server stopped with an error\n";
        return 1;
    }
    return 0;
}

}  // namespace quorvix::server

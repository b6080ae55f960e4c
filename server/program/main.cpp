/*
 * Answers a lone --version itself and passes other arguments, without the program name, to run().
 */
#include "program/run.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts("quorvix-server " QUORVIX_VERSION);
        return 0;
    }
    return quorvix::server::run({argv + 1, argv + argc});
}

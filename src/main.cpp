#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    int status = quorvix::app::run(argc, argv);
    // Commands still running on workers end with the process; nothing waits for them.
    std::fflush(nullptr);
    std::_Exit(status);
}

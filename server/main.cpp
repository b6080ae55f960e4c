/*
 * Passes the arguments after the program name to run and returns its result as the exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return quorvix::server::run({argv + 1, argv + argc}); }

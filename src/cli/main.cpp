// qorvemo: the configurator's operations from the command line (see run_cli.cpp and
// `qorvemo --help`).
#include "cli/run_cli.h"

int main(int argc, char** argv) { return qv::run_cli(argc, argv); }

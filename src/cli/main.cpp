// qorvemo: the configurator's operations from the command line (see run_cli.cpp and
// `qorvemo --help`).
#include "cli/cli_ledger.h"
#include "cli/run_cli.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  qv::ProgramArguments args(argc, argv);
  qv::hide_argument_passwords(argc, argv);  // the copy in args keeps it
  return qv::run_cli(args.argc(), args.argv());
}

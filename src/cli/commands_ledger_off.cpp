// A build without the ledger: nothing is recorded, and `history` and `report` say why they
// have nothing.
#include <cstdio>

#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"

namespace qv {

std::unique_ptr<CommandRecorder> make_ledger_recorder(const CliContext&) { return nullptr; }

std::string ledger_option_problem(const CliArgs&) { return ""; }

int cmd_history(const CliContext& cx) {
  std::fprintf(cx.io.err, "qorvemo: history: this build has no ledger\n");
  std::fflush(cx.io.err);
  return kExitLedger;
}

int cmd_report(const CliContext& cx) {
  std::fprintf(cx.io.err, "qorvemo: report: this build has no ledger\n");
  std::fflush(cx.io.err);
  return kExitLedger;
}

std::string ledger_build_text() { return "ledger: not built in"; }

}  // namespace qv

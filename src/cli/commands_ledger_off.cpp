// A build without the ledger: nothing is recorded, and `history`, `report`, `undo` and `diff`
// say why they have nothing.
#include <cstdio>

#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"

namespace qv {

std::unique_ptr<CommandRecorder> make_ledger_recorder(const CliContext&) { return nullptr; }

bool finish_recording(const CliContext&, CommandRecorder*) { return true; }

LedgerPasswordPromptScope::LedgerPasswordPromptScope(const CliStreams&) {}

LedgerPasswordPromptScope::~LedgerPasswordPromptScope() = default;

void hide_argument_passwords(int, char**) {}

std::string ledger_option_problem(const CliArgs&) { return ""; }

std::string ledger_location_problem(const std::string&, const std::string&) { return ""; }

namespace {

// What the commands that work from the ledger say here.
int no_ledger(const CliContext& cx, const char* command) {
  std::fprintf(cx.io.err, "qorvemo: %s: this build has no ledger\n", command);
  std::fflush(cx.io.err);
  return kExitLedger;
}

}  // namespace

int cmd_history(const CliContext& cx) { return no_ledger(cx, "history"); }

int cmd_report(const CliContext& cx) { return no_ledger(cx, "report"); }

// Before the port is opened, so that the stick is never touched for nothing.
int prepare_undo(const CliContext& cx) { return no_ledger(cx, "undo"); }
int cmd_undo(const CliContext& cx) { return no_ledger(cx, "undo"); }

int cmd_diff(const CliContext& cx) { return no_ledger(cx, "diff"); }

int cmd_ledger_push(const CliContext& cx) { return no_ledger(cx, "ledger push"); }
int cmd_ledger_pull(const CliContext& cx) { return no_ledger(cx, "ledger pull"); }

std::string ledger_build_text() { return "ledger: not built in"; }

}  // namespace qv

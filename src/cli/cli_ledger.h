// The ledger on the command line (ledger/ledger.h): the recorder a run gives its session, and
// `qorvemo history`. Built with the ledger (commands_ledger.cpp) or without it
// (commands_ledger_off.cpp, QV_LEDGER off). Internal to src/cli.
#pragma once

#include <memory>
#include <string>

#include "app/command_record.h"
#include "cli/cli_context.h"

namespace qv {

// The recorder of one run: the ledger at --ledger or the default path, with the --site in
// effect; none with --no-ledger or without the ledger. What it cannot record it tells once on
// stderr; the command goes on with its own outcome.
std::unique_ptr<CommandRecorder> make_ledger_recorder(const CliContext& cx);

// Why --ledger is refused (a URL names a team ledger, which this build cannot reach); empty
// when usable.
std::string ledger_option_problem(const CliArgs& args);

// `history [ADDRESS] [--site NAME] [--since DATE] [--json]`: the events, oldest first.
int cmd_history(const CliContext& cx);

// For --version: "ledger: SQLite 3.40.1" or "ledger: not built in".
std::string ledger_build_text();

}  // namespace qv

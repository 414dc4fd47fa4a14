// The ledger on the command line (ledger/ledger.h): the recorder a run gives its session, and
// `qorvemo history`. Built with the ledger (commands_ledger.cpp) or without it
// (commands_ledger_off.cpp, QV_LEDGER off). Internal to src/cli.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/command_record.h"
#include "cli/cli_context.h"

namespace qv {

// The recorder of one run: the ledger at --ledger or the default path, with the --site in
// effect; none with --no-ledger or without the ledger. What it cannot record it tells once on
// stderr; the command goes on with its own outcome.
std::unique_ptr<CommandRecorder> make_ledger_recorder(const CliContext& cx);
// At the end of the run: what recorder still could not write is tried once more; what is left
// is named on stderr, an event a line. True when everything the run did is recorded (also with
// no recorder).
bool finish_recording(const CliContext& cx, CommandRecorder* recorder);

// Why --ledger is refused (empty, a URL of another scheme than postgresql:// or one that libpq
// would misread, a connection string that does not parse: ledger_server_problem); empty when
// usable. Every text shows the location without its password.
std::string ledger_option_problem(const CliArgs& args);
// The same for any ledger location the command line names; what: how the user gave it.
std::string ledger_location_problem(const std::string& location, const std::string& what);

// While it lives, a team ledger that wants a password none of libpq's sources gave asks for
// it on io.err and reads it from io.in with the echo off; only when io.in is a terminal.
class LedgerPasswordPromptScope {
 public:
  explicit LedgerPasswordPromptScope(const CliStreams& io);
  ~LedgerPasswordPromptScope();
  LedgerPasswordPromptScope(const LedgerPasswordPromptScope&) = delete;
  LedgerPasswordPromptScope& operator=(const LedgerPasswordPromptScope&) = delete;

 private:
  bool set_ = false;
};

// Overwrites, in the process's own argument memory, each team ledger location's password with
// its shown form (the rest padded with zero bytes, cut where the shown form is longer): the
// command line that ps and /proc show other users stops holding the password as soon as the
// program starts. main()'s argv, before anything else; the program works from a copy.
void hide_argument_passwords(int argc, char** argv);

// The local ledger's location: --ledger or the default path (empty when it has none).
std::string ledger_path(const CliArgs& args);

// `history [ADDRESS] [--site NAME] [--since DATE] [--json]`: the events, oldest first.
int cmd_history(const CliContext& cx);

// `undo ADDRESS [--yes] [--force]`: takes back the sensor's last recorded settings write
// (ledger/recorded_settings.h). prepare_undo, before the port is opened: a sensor without a
// recorded write is told so (kExitNoRecord), and a run that would have to ask without a
// terminal to answer is refused.
int prepare_undo(const CliContext& cx);
int cmd_undo(const CliContext& cx);

// `diff ADDRESS ADDRESS [--json]`: two sensors' last recorded settings reads, field by field.
int cmd_diff(const CliContext& cx);
// `report [--site NAME] [--since DATE] --out FILE.pdf|.html|.csv`: the commissioning
// certificate of the ledger's events (commands_report.cpp).
int cmd_report(const CliContext& cx);
// Why --out cannot take a certificate (report, site run): its extension names no format, or
// one this build does not write; empty when it can.
std::string report_out_problem(const std::string& path);

struct LedgerEvent;
struct LedgerQuery;
// The selection --site and --since make; 0, or 64 after telling the user what is wrong with
// them (as `command`'s problem).
int ledger_selection(const CliContext& cx, const char* command, LedgerQuery* query);
// The query's events from the ledger at --ledger or the default path, read-only (a missing
// file has none and is not made): 0, else 9 (or 64 when the ledger has no place) after telling
// the user why. Events no reader can use are left out, told once on stderr.
int read_ledger_events(const CliContext& cx, const char* command, const LedgerQuery& query,
                       std::vector<LedgerEvent>* events);

// `ledger push URL [--site NAME]`, `ledger pull URL [--site NAME]`: the events the other side
// lacks, sent in batches; a count on stdout ("pushed 120 events (35 already there)").
int cmd_ledger_push(const CliContext& cx);
int cmd_ledger_pull(const CliContext& cx);

// For --version: "ledger: SQLite 3.40.1, team ledger: PostgreSQL client 15.18", or "ledger:
// not built in".
std::string ledger_build_text();

}  // namespace qv

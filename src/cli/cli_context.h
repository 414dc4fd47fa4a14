// What the commands of the command-line front end share: the parsed arguments, the streams
// and the terminal UI. Internal to src/cli.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/settings_difference.h"
#include "app/sensor_commands.h"
#include "app/stick_session.h"
#include "cli/cli_options.h"
#include "cli/result_output.h"
#include "cli/run_cli.h"
#include "cli/terminal_ui.h"
#include "sensor/device_list.h"

namespace qv {

// Everything the command line gave, already checked where a check needs no stick.
struct CliArgs {
  GlobalOptions global;
  std::string address_text;  // ADDRESS as typed
  std::string value_text;    // PIN or CHANNEL as typed
  bool json = false;
  bool broadcast = false;
  bool no_scan = false;
  bool yes = false;
  bool configurator = false;
  bool save = false;
  bool advanced = false;
  std::vector<std::string> sets;  // --set FIELD=VALUE, in order
  std::optional<std::string> file;
  std::optional<uint32_t> seconds;
  uint32_t restart_wait_s = kRestartWaitS;  // flash: the wait before the confirming scan
  bool no_confirm = false;
  // The ledger: its file (--ledger), off (--no-ledger), the site in effect (--site), and
  // history's and report's --since.
  std::optional<std::string> ledger;
  bool no_ledger = false;
  std::optional<std::string> site;
  std::optional<std::string> since;
  // undo, profile and diff: the addresses as typed where a command takes several, and their
  // options.
  std::vector<std::string> address_texts;
  bool force = false;
  bool dry_run = false;
  bool all_scanned = false;
  // `ledger push|pull URL`: the other side.
  std::string team_ledger;
  std::optional<std::string> out_file;  // report's --out
  // site run: --max-failures N; log: --timestamps.
  std::optional<uint32_t> max_failures;
  bool timestamps = false;

  // Filled by the checks.
  std::optional<uint32_t> address;  // none: broadcast or no address taken
  uint32_t value = 0;               // PIN or channel
};

struct CliContext {
  const CliStreams& io;
  TerminalUi& ui;
  const CliArgs& args;
  ResultOutput& out;  // stdout, for results only
  // The stick the command works on, with its DeviceList and settings; start-up points it at
  // the port (a command that needs no stick leaves it without one).
  StickSession& session;
  // The file `log` appends to (LogFilePath): --file or the dated default, chosen once by
  // prepare_log before the port is opened.
  std::string& log_file;
};

// "qorvemo: text" on stderr, below a status line still shown: what a command tells the user
// besides its result.
void tell(const CliContext& cx, const std::string& text);

// The sensor an addressed command works on: the record a scan found, or (--no-scan) a record
// holding just the address. A copy, so it stays valid whatever a later scan does to the list.
// Without a record, status is the exit status after the user was told why.
struct CliTarget {
  std::optional<DeviceRecord> record;
  int status = 0;
};
CliTarget find_target(const CliContext& cx);

// Writes a command's result to stdout, below any status line still shown on the terminal. A
// failed write is kept in cx.out and decides the exit status at the end (kExitOutput).
void print_result(const CliContext& cx, const std::string& text);

// Turns a result into the exit status, telling the user what the window would not have (a
// value that was not stored).
int finish_command(const CliContext& cx, int result);

// The commands; each returns the exit status. Start-up has brought the stick up (except for
// set-configurator-pin, which needs no stick).
int cmd_info(const CliContext& cx);
int cmd_scan(const CliContext& cx);
// A row of the sensor command table (app/sensor_commands.h): on ADDRESS, scanned first unless
// --no-scan, or with --broadcast on every sensor; a setting form sends PIN or CHANNEL, and
// --configurator makes the configurator follow.
int cmd_sensor(const CliContext& cx, const SensorCommand& command);
int cmd_set_configurator_pin(const CliContext& cx);
int cmd_set_configurator_channel(const CliContext& cx);
int cmd_settings(const CliContext& cx);
// Before the port is opened: chooses the log file (--file or the default) and checks that it
// can be opened, telling the user when not (exit status 1).
int prepare_log(const CliContext& cx);
int cmd_log(const CliContext& cx);
int cmd_kill_loggings(const CliContext& cx);
int cmd_channel_scan(const CliContext& cx);
// Loads and checks a firmware file without the stick and prints what an update would send.
int cmd_firmware_info(const CliContext& cx);
// Before the port is opened: loads and checks the FILE, so that a bad file never reaches the
// radio (exit status 1 with the load's text).
int prepare_flash(const CliContext& cx);
// Programs the file into the sensor (scanned first) or every sensor, then, unless --no-confirm,
// waits for the restart, scans and tells what each flashed sensor runs now.
int cmd_flash(const CliContext& cx);
// The end of `flash --help`: what the update gets over on its own, and what it does not.
std::string flash_help_footer();

// Settings profiles (app/settings_profile.h), with or without the ledger. Before the port is
// opened, prepare_* check what needs no stick: the address, the file (save: that it will not
// be overwritten unless --force; apply: that it is a usable profile) and who answers the
// questions.
int prepare_profile_save(const CliContext& cx);
int cmd_profile_save(const CliContext& cx);
int prepare_profile_apply(const CliContext& cx);
int cmd_profile_apply(const CliContext& cx);

// A site plan (src/site), with the ledger. prepare_site_plan, before the port is opened: the
// plan at FILE is read and checked, its profiles and firmware files too (kExitSitePlan, naming
// the row and column); prepare_site_run also refuses a run that would have to ask without a
// terminal to answer. `site export` and `site channels` need no stick.
int prepare_site_plan(const CliContext& cx);
int prepare_site_run(const CliContext& cx);
int cmd_site_check(const CliContext& cx);
int cmd_site_run(const CliContext& cx);
int cmd_site_export(const CliContext& cx);
int cmd_site_channels(const CliContext& cx);

// A settings difference as lines, one a field: "  basic     right_sensitivity   8 (100 %) ->
// 12 (60 %)" (a's value, then b's).
std::string settings_change_lines(const SettingsDifference& difference);

// The settings parts a `settings` command reads: those its --set values touch, else the basic
// part; --advanced adds the advanced part.
struct SettingsParts {
  bool basic = false;
  bool advanced = false;
};
SettingsParts settings_parts_for(const CliArgs& args);

// Why a --set value is refused, naming the field and its range; empty when it is usable.
std::string settings_assignment_problem(const std::string& assignment);
// Why a list of --set values is refused: a field given more than once (the last value would
// win without a word). Empty when every field is named once.
std::string settings_repeated_field_problem(const std::vector<std::string>& assignments);

}  // namespace qv

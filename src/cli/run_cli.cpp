// qorvemo: the configurator's operations from the command line.
//
// The command line is read and checked completely before anything touches the stick: a usage
// error never opens the port. Then start-up runs as in the window (PIN, channel, port, bring-up),
// the command runs, and the port is closed again.
#include "cli/run_cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window_state.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "app/sensor_commands.h"
#include "app/startup.h"
#include "app/ui.h"
#include "cli/cli_context.h"
#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/result_output.h"
#include "cli/standard_descriptors.h"
#include "cli/stop_signals.h"
#include "link/link.h"
#include "platform/files.h"
#include "platform/trace.h"
#include "platform/version.h"
#include "settings/settings.h"

namespace qv {

namespace {

constexpr uint32_t kMaxSeconds = 4000000;  // well inside the 32-bit millisecond tick

constexpr const char* kFooter =
    R"(ADDRESS is a sensor's serial number in eight hexadecimal digits, e.g. 0012ab34.
Addressed commands scan the channel first to find the sensor (and refuse what the window
refuses for a sensor in its bootloader); --no-scan sends to the address without a scan.

Without --port the stick is searched for among the USB serial devices (FTDI 0403:6015).
Without --pin / --chnl the stored settings are used (rfchannel, pincode in
~/.config/Kervan/qorvemo.conf).

Results go to stdout. Messages go to stderr as "CAPTION: text"; on a terminal (or with
--verbose) stderr also shows what is going on. `log` writes to qorlog_YYYYMMDD.txt in the
current directory unless --file is given, and records until Ctrl-C or --seconds.

Ctrl-C (or SIGTERM, SIGHUP) ends `log` like the window's End button and stops
`channel-scan` after the channel it is on; both set the stick back. Other commands finish
first. A second Ctrl-C ends the program at once.

)";

// Where a team ledger's password comes from, for --help and `ledger push|pull --help`.
constexpr const char* kLedgerPasswordHelp =
    R"(A team ledger's password written in its URL (postgresql://USER:PASSWORD@HOST/DB) is
visible to every user of this computer (ps, /proc) until qorvemo has started and masked
it, and stays in the shell's history. Leave it out:
libpq takes it from PGPASSWORD, ~/.pgpass (HOST:PORT:DB:USER:PASSWORD, mode 0600) or a
service file (postgresql:///?service=NAME or PGSERVICE=NAME, ~/.pg_service.conf), and on a
terminal qorvemo asks for it. In a URL, '/', '@', ':' and '%' in a password are written
%2F, %40, %3A and %25.
)";

// What a command is addressed to.
enum class TargetKind {
  kNone,
  kAddress,             // ADDRESS, and --no-scan
  kAddressOrBroadcast,  // ADDRESS or --broadcast, and --no-scan
};

// The number a command takes after its target.
enum class ValueKind { kNone, kPin, kChannel };

struct ValueRule {
  const char* placeholder;
  uint32_t max;
};

ValueRule value_rule(ValueKind kind) {
  return kind == ValueKind::kPin ? ValueRule{"PIN", kMaxPin} : ValueRule{"CHANNEL", kMaxChannel};
}

// One subcommand, stated once: its name and help, what it takes, and how it runs. The options
// and the checks before start-up are derived from these facts.
struct CliCommand {
  std::string_view name;
  std::string_view what;
  // None for a sensor command, which runs its row (cmd_sensor).
  int (*run)(const CliContext&);
  TargetKind target = TargetKind::kNone;
  ValueKind value = ValueKind::kNone;
  const char* value_help = "";
  bool needs_stick = true;
  bool json = false;
  // The question the command asks (broadcast_question: only with --broadcast); --yes answers
  // it, and without a terminal to answer it, --yes is required.
  std::string_view question = {};
  std::string_view broadcast_question = {};
  // The RF channel scan's list lines are the result (on stdout unless --json).
  bool lists = false;
  // The command's own further options.
  void (*add_options)(CLI::App* sub, CliArgs& a) = nullptr;
  // A check that needs no stick but more than the command line (a file), made before the port
  // is opened: the exit status, 0 when usable.
  int (*before_stick)(const CliContext& cx) = nullptr;
  // The file the command works on, a positional FILE before the target; its help.
  const char* file = nullptr;
  // Long work whose progress is shown off a terminal too, as plain lines on stderr.
  bool progress_lines = false;
  // Start-up or the command reads or writes the stored PIN and channel.
  bool stored_settings = true;
  // The row of the sensor command table (app/sensor_commands.h) the command runs.
  const SensorCommand* sensor = nullptr;
  // A command under another ("profile save"): the word before its own, and that word's help.
  std::string_view parent = {};
  std::string_view parent_what = {};
  // FILE after ADDRESS rather than before it.
  bool file_after_target = false;
};

void set_pin_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--configurator", a.configurator,
                "When the sensor took it, use and store the PIN as the configurator's too");
}

void set_channel_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--configurator", a.configurator,
                "When the sensor took it, tune the stick to the channel too and store it as the "
                "configurator's");
}

void configurator_pin_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--save", a.save, "Store the PIN for the next runs");
}

void configurator_channel_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--save", a.save,
                "Store the channel in the stick and for the next runs (without it the "
                "stick keeps the channel until it restarts)");
}

void settings_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--advanced", a.advanced,
                "Include the advanced settings (with --set only the parts of the fields "
                "named are read and written)");
  sub->add_option("--set", a.sets,
                  "Change a field (repeatable): FIELD=VALUE with the record's value, e.g. "
                  "right_sensitivity=8 (a code 7..17 = 110..10 %), peak_limit=-45")
      ->type_name("FIELD=VALUE")
      ->allow_extra_args(false);
}

void log_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("--file", a.file, "The log file (appended to); default qorlog_YYYYMMDD.txt")
      ->type_name("F");
  sub->add_option("--seconds", a.seconds, "Stop after N seconds instead of at Ctrl-C")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxSeconds));
  sub->add_flag("--timestamps", a.timestamps,
                "Put the local time with milliseconds before each line recorded");
}

void flash_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("--restart-wait", a.restart_wait_s,
                  "Seconds to wait for the restart before the confirming scan (default 5)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0u, 600u));
  sub->add_flag("--no-confirm", a.no_confirm,
                "Do not wait and scan afterwards to confirm what the sensors run");
  sub->footer(flash_help_footer());
}

void history_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("ADDRESS", a.address_text, "Only the events of this sensor (eight hex digits)");
  sub->add_option("--since", a.since, "Only the events from this UTC date or time on")
      ->type_name("DATE");
}

void undo_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--yes", a.yes, "Do not ask before the values are written back");
  sub->add_flag("--force", a.force,
                "Write the values before the last write back even when the sensor has been "
                "changed since (by another tool or person)");
}

void profile_save_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--force", a.force,
                "Replace FILE when it exists (without it an existing file is never overwritten)");
}

void profile_apply_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("ADDRESS", a.address_texts, "The sensors' addresses, eight hex digits each");
  sub->add_flag("--all-scanned", a.all_scanned, "Scan, then apply to every sensor found");
  sub->add_flag("--dry-run", a.dry_run, "Only show what would change; write nothing");
  sub->add_flag("--yes", a.yes, "Do not ask before each sensor is written");
}

void diff_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("ADDRESS", a.address_texts, "The two sensors' addresses, eight hex digits each")
      ->expected(2);
}

void report_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("--out", a.out_file,
                  "The certificate's file; its extension chooses PDF (A4), HTML (one "
                  "self-contained page) or CSV (one row per sensor)")
      ->type_name("FILE.pdf|.html|.csv");
  sub->add_option("--since", a.since, "Only the events from this UTC date or time on")
      ->type_name("DATE");
  sub->footer(
      "Per sensor: address, firmware and RF versions, channel, RSSI at install (its first scan\n"
      "in the selection) and last, every setting as last read (or written or reset since)\n"
      "against its default with its last change, the last flash with the image's CRC-32 and\n"
      "its confirmation. Above them the site: period, sensors, flashed and confirmed,\n"
      "technicians, hosts, this tool's version. --site (a global option) takes one site's\n"
      "events. A selection without events still gives a certificate, which says \"No sensor\n"
      "in this selection.\" (a CSV: its header row only). The file is replaced only once\n"
      "complete.");
}

// `ledger push URL`, `ledger pull URL`: the other side.
void ledger_sync_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("URL", a.team_ledger,
                  "The team ledger: postgresql://USER@HOST/DB, a libpq connection string "
                  "(service=NAME), or another ledger file")
      ->required();
  sub->footer(kLedgerPasswordHelp);
}

void site_run_options(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--dry-run", a.dry_run,
                "Only read and show what each row would need; write and flash nothing");
  sub->add_flag("--yes", a.yes, "Do not ask before the run writes and flashes");
  sub->add_flag("--broadcast", a.broadcast,
                "Send a channel's image once, by broadcast, to the rows that need it (on a quiet "
                "channel, where a scan finds them and nobody else), repairing who missed it");
  sub->add_option("--max-failures", a.max_failures,
                  "Stop cleanly after N rows failed (the rest stay for the next run)")
      ->type_name("N");
  sub->add_option("--out", a.out_file,
                  "The commissioning certificate written at the end; its extension chooses "
                  "PDF, HTML or CSV (default: PLAN-certificate.pdf beside the plan, .html "
                  "where the build writes no PDF)")
      ->type_name("FILE.pdf|.html|.csv");
  sub->footer(
      "Per row, one sensor at a time: the settings where they differ from the profile (only\n"
      "the parts that differ, read back), then the firmware where the sensor runs another\n"
      "version than planned or the planned version is unknown (addressed, confirmed as\n"
      "`flash` confirms), with the settings kept through the update (read before, compared\n"
      "after, what the update reset written back and read back). Every step is recorded in\n"
      "the ledger; a second run looks at the rows that reached their target (a scan, a\n"
      "settings read) and works again on those changed since, and on the others.\n"
      "With --broadcast the rows of a channel that need the same image (and share a PIN)\n"
      "are moved to a quiet channel one by one (read back by a scan there), the image is\n"
      "broadcast only when that scan finds them and nobody else, each is confirmed by the\n"
      "version it runs and repaired addressed where it missed the broadcast, and all go back\n"
      "to their channel (read back). Where that is not safe (a stranger answers, a full\n"
      "list, fewer than two), the rows are flashed addressed, and the table says why. A\n"
      "run finds a sensor an interrupted one left on the quiet channel and brings it home.\n"
      "Ctrl-C stops between two steps. A live table on a terminal, lines otherwise.\n"
      "At the end the site's commissioning certificate is written (not with --dry-run or\n"
      "--no-ledger), as `report --out` writes it.");
}

void site_export_options(CLI::App* sub, CliArgs& a) {
  sub->add_option("--out", a.out_file,
                  "The plan to write (CSV); each sensor's last settings read goes into a "
                  "profile-ADDRESS.json beside it")
      ->type_name("FILE")
      ->required();
  sub->add_flag("--force", a.force,
                "Replace the plan and its profiles when they exist (without it an existing "
                "file is never overwritten, and nothing is written)");
}

constexpr const char* kSitePlanHelp =
    "The site plan: CSV with the header address,name,channel,profile,firmware,pin[,version] "
    "(columns in any order), or JSON";
constexpr const char* kSiteWhat =
    "A site as one job: check it against its plan, run the plan, export a plan, choose "
    "channels";

constexpr const char* kFirmwareFileHelp = "The firmware file (*.vfw)";
constexpr const char* kLedgerWhat =
    "Join the local ledger with the team's: push or pull the events the other side lacks";
constexpr const char* kProfileWhat =
    "Keep a sensor's settings in a file (a profile), or put a profile on sensors";

// The commands before the sensor commands, and those after them.
const CliCommand kLeadingCommands[] = {
    {.name = "info",
     .what = "Bring the stick up and print its identity",
     .run = cmd_info,
     .json = true},
    {.name = "scan",
     .what = "Scan the channel and list the sensors found",
     .run = cmd_scan,
     .json = true},
};

const CliCommand kTrailingCommands[] = {
    {.name = "set-configurator-pin",
     .what = "Change the configurator's own PIN",
     .run = cmd_set_configurator_pin,
     .value = ValueKind::kPin,
     .value_help = "The PIN (0..9999999, 0 = none)",
     .needs_stick = false,
     .add_options = configurator_pin_options},
    {.name = "set-configurator-channel",
     .what = "Change the configurator's own RF channel (tunes the stick)",
     .run = cmd_set_configurator_channel,
     .value = ValueKind::kChannel,
     .value_help = "The channel (0..39, 0 = default)",
     .add_options = configurator_channel_options},
    {.name = "settings",
     .what = "Print (and with --set change) the sensor's settings",
     .run = cmd_settings,
     .target = TargetKind::kAddress,
     .json = true,
     .add_options = settings_options},
    {.name = "log",
     .what = "Record the sensor's log output into a file",
     .run = cmd_log,
     .target = TargetKind::kAddress,
     .add_options = log_options,
     .before_stick = prepare_log},
    {.name = "kill-loggings",
     .what = "End the log output of every sensor in range",
     .run = cmd_kill_loggings},
    {.name = "channel-scan",
     .what = "Look for sensors on every RF channel",
     .run = cmd_channel_scan,
     .json = true,
     .lists = true},
    {.name = "firmware-info",
     .what = "Load and check a firmware file and show its blocks (no stick needed)",
     .run = cmd_firmware_info,
     .needs_stick = false,
     .json = true,
     .file = kFirmwareFileHelp,
     .stored_settings = false},
    {.name = "flash",
     .what = "Program a firmware file into the sensor (or every sensor) and confirm what runs",
     .run = cmd_flash,
     .target = TargetKind::kAddressOrBroadcast,
     .json = true,
     .broadcast_question = kBroadcastQuestion.data(),
     .add_options = flash_options,
     .before_stick = prepare_flash,
     .file = kFirmwareFileHelp,
     .progress_lines = true},
    {.name = "history",
     .what = "Print the ledger's events (every sensor touched), oldest first",
     .run = cmd_history,
     .needs_stick = false,
     .json = true,
     .add_options = history_options,
     .stored_settings = false},
    {.name = "undo",
     .what = "Take back the sensor's last settings write the ledger recorded, after showing "
             "what changes (and refusing when the sensor changed since)",
     .run = cmd_undo,
     .target = TargetKind::kAddress,
     .add_options = undo_options,
     .before_stick = prepare_undo},
    {.name = "profile save",
     .what = "Read the sensor's basic and advanced settings into a profile FILE (JSON; never "
             "the address or a PIN); an existing FILE is kept unless --force",
     .run = cmd_profile_save,
     .target = TargetKind::kAddress,
     .add_options = profile_save_options,
     .before_stick = prepare_profile_save,
     .file = "The profile file to write",
     .parent = "profile",
     .parent_what = kProfileWhat,
     .file_after_target = true},
    {.name = "profile apply",
     .what = "Put a profile on sensors: per sensor show the difference, write only the parts "
             "that differ, read back and check; a table of outcomes at the end",
     .run = cmd_profile_apply,
     .add_options = profile_apply_options,
     .before_stick = prepare_profile_apply,
     .file = "The profile file (as profile save writes it)",
     .parent = "profile",
     .parent_what = kProfileWhat},
    {.name = "diff",
     .what = "Compare two sensors' last settings reads the ledger recorded, field by field",
     .run = cmd_diff,
     .needs_stick = false,
     .json = true,
     .add_options = diff_options,
     .stored_settings = false},
    {.name = "report",
     .what = "Write the commissioning certificate of the ledger's events (PDF, HTML or CSV)",
     .run = cmd_report,
     .needs_stick = false,
     .add_options = report_options,
     .stored_settings = false},
    {.name = "site check",
     .what = "Scan every channel of the plan and compare each sensor with its row: found or "
             "missing, RSSI, firmware as planned, settings equal to the profile; and the "
             "sensors found that the plan does not name (nothing is written)",
     .run = cmd_site_check,
     .json = true,
     .before_stick = prepare_site_plan,
     .file = kSitePlanHelp,
     .parent = "site",
     .parent_what = kSiteWhat},
    {.name = "site run",
     .what = "Bring every sensor of the plan to its target: settings, firmware, settings kept "
             "through the update; resumable",
     .run = cmd_site_run,
     .json = true,
     .add_options = site_run_options,
     .before_stick = prepare_site_run,
     .file = kSitePlanHelp,
     .progress_lines = true,
     .parent = "site",
     .parent_what = kSiteWhat},
    {.name = "site export",
     .what = "Write the plan of what the ledger knows of the site's sensors (no stick)",
     .run = cmd_site_export,
     .needs_stick = false,
     .add_options = site_export_options,
     .stored_settings = false,
     .parent = "site",
     .parent_what = kSiteWhat},
    {.name = "site channels",
     .what = "The channels the site's recorded RF channel scans found least used (no stick)",
     .run = cmd_site_channels,
     .needs_stick = false,
     .stored_settings = false,
     .parent = "site",
     .parent_what = kSiteWhat},
    {.name = "ledger push",
     .what = "Send the local ledger's events the team ledger lacks (with --site: that site's)",
     .run = cmd_ledger_push,
     .needs_stick = false,
     .add_options = ledger_sync_options,
     .stored_settings = false,
     .parent = "ledger",
     .parent_what = kLedgerWhat},
    {.name = "ledger pull",
     .what = "Bring the team ledger's events the local ledger lacks (with --site: that site's)",
     .run = cmd_ledger_pull,
     .needs_stick = false,
     .add_options = ledger_sync_options,
     .stored_settings = false,
     .parent = "ledger",
     .parent_what = kLedgerWhat},
};

// A row of the sensor command table as a command: its name and help, ADDRESS (or --broadcast
// where the row is broadcastable), --yes for its question, and the number of a setting form.
CliCommand sensor_cli_command(const SensorCommand& row) {
  CliCommand c{.name = row.cli_name, .what = row.cli_help, .run = nullptr};
  c.target = row.broadcastable ? TargetKind::kAddressOrBroadcast : TargetKind::kAddress;
  c.question = row.question;
  c.sensor = &row;
  if (row.kind == SensorCommandKind::kSetPin) {
    c.value = ValueKind::kPin;
    c.value_help = "The new PIN";
    c.add_options = set_pin_options;
  } else if (row.kind == SensorCommandKind::kSetChannel) {
    c.value = ValueKind::kChannel;
    c.value_help = "The new channel";
    c.add_options = set_channel_options;
  }
  return c;
}

// Every command, in the order of `qorvemo --help`: the stick's identity and the scan, the sensor
// commands in the order of their table, then the rest.
const std::vector<CliCommand> kCommands = [] {
  std::vector<CliCommand> all(std::begin(kLeadingCommands), std::end(kLeadingCommands));
  for (const SensorCommand& row : kSensorCommands) all.push_back(sensor_cli_command(row));
  all.insert(all.end(), std::begin(kTrailingCommands), std::end(kTrailingCommands));
  return all;
}();

void add_address(CLI::App* sub, CliArgs& a, bool broadcast) {
  sub->add_option("ADDRESS", a.address_text, "The sensor's address, eight hex digits");
  if (broadcast)
    sub->add_flag("--broadcast", a.broadcast, "Send to every sensor on the channel instead");
  sub->add_flag("--no-scan", a.no_scan, "Do not scan first; send to the address as given");
}

// --yes for the command's question, if it asks one.
void add_yes(CLI::App* sub, CliArgs& a, const CliCommand& command) {
  if (!command.question.empty()) {
    sub->add_flag("--yes", a.yes, "Do not ask \"" + std::string(command.question) + "\"");
  } else if (!command.broadcast_question.empty()) {
    sub->add_flag(
        "--yes", a.yes,
        "With --broadcast: do not ask \"" + std::string(command.broadcast_question) + "\"");
  }
}

// The command's own word ("save" of "profile save").
std::string own_word(const CliCommand& command) {
  return std::string(command.parent.empty() ? command.name
                                            : command.name.substr(command.parent.size() + 1));
}

// Where the command's subcommand is added: the program, or the command it stands under (made
// at its first child).
CLI::App* parent_of(CLI::App& app, const CliCommand& command) {
  if (command.parent.empty()) return &app;
  const std::string name(command.parent);
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == name) return sub;
  CLI::App* parent = app.add_subcommand(name, std::string(command.parent_what));
  parent->fallthrough();
  parent->require_subcommand(1);
  return parent;
}

// The subcommands, in the order of kCommands.
std::vector<CLI::App*> build_commands(CLI::App& app, CliArgs& a) {
  std::vector<CLI::App*> subs;
  for (const CliCommand& command : kCommands) {
    CLI::App* sub = parent_of(app, command)->add_subcommand(own_word(command),
                                                            std::string(command.what));
    sub->fallthrough();  // global options may follow the command
    if (command.file && !command.file_after_target)
      sub->add_option("FILE", a.file, command.file)->required();
    if (command.target != TargetKind::kNone)
      add_address(sub, a, command.target == TargetKind::kAddressOrBroadcast);
    if (command.file && command.file_after_target)
      sub->add_option("FILE", a.file, command.file)->required();
    if (command.value != ValueKind::kNone)
      sub->add_option(value_rule(command.value).placeholder, a.value_text, command.value_help);
    add_yes(sub, a, command);
    if (command.add_options) command.add_options(sub, a);
    if (command.json) sub->add_flag("--json", a.json, "Print the result as JSON");
    subs.push_back(sub);
  }
  return subs;
}

std::string command_names() {
  std::string names;
  for (const CliCommand& command : kCommands) {
    if (!names.empty()) names += ", ";
    names += command.name;
  }
  return names;
}

bool is_command_name(std::string_view word) {
  for (const CliCommand& command : kCommands)
    if (word == command.name || (!command.parent.empty() && word == command.parent)) return true;
  return false;
}

// The first word of the command line that is neither a global option nor the value of one:
// where the command should stand. Empty when there is none.
std::string first_word(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" || arg == "--pin" || arg == "--chnl" || arg == "--ledger" ||
        arg == "--site") {
      ++i;  // its value
      continue;
    }
    if (!arg.empty() && arg.front() == '-') continue;
    return std::string(arg);
  }
  return {};
}

// ---- checks before start-up ------------------------------------------------------------------

std::string check_address(const std::string& name, CliArgs& a, bool broadcast_allowed) {
  const bool given = !a.address_text.empty();
  if (a.broadcast && given) return "give either ADDRESS or --broadcast, not both";
  if (a.broadcast) return "";
  if (!given)
    return name + " needs the sensor's ADDRESS" + (broadcast_allowed ? " (or --broadcast)" : "");
  a.address = parse_sensor_address(a.address_text);
  if (!a.address)
    return "ADDRESS must be exactly eight hexadecimal digits, e.g. 0012ab34 (got \"" +
           a.address_text + "\")";
  return "";
}

std::string check_value(ValueKind kind, CliArgs& a) {
  const ValueRule rule = value_rule(kind);
  const auto v = parse_bounded_number(a.value_text, rule.max);
  if (!v) {
    return std::string(rule.placeholder) + " must be a whole number 0.." +
           std::to_string(rule.max) + " (got \"" + a.value_text + "\")";
  }
  a.value = *v;
  return "";
}

// Everything that can be checked without the stick. Empty when usable, else the problem.
std::string check_arguments(const CliCommand& command, CliArgs& a, const CliStreams& io) {
  if (command.target != TargetKind::kNone) {
    const bool broadcastable = command.target == TargetKind::kAddressOrBroadcast;
    if (std::string p = check_address(std::string(command.name), a, broadcastable); !p.empty())
      return p;
  }
  if (command.value != ValueKind::kNone) {
    if (std::string p = check_value(command.value, a); !p.empty()) return p;
  }
  for (const std::string& s : a.sets) {
    if (std::string p = settings_assignment_problem(s); !p.empty()) return p;
  }
  if (std::string p = settings_repeated_field_problem(a.sets); !p.empty()) return p;
  if (std::string p = ledger_option_problem(a); !p.empty()) return p;
  if (command.parent == "ledger") {
    if (std::string p = ledger_location_problem(a.team_ledger, "URL"); !p.empty()) return p;
  }
  if (a.file && a.file->empty())
    return command.file ? "FILE must name a file" : "--file needs a file name";
  const std::string_view question = a.broadcast && !command.broadcast_question.empty()
                                        ? command.broadcast_question
                                        : command.question;
  if (!question.empty() && !a.yes && !io.in_is_terminal)
    return std::string(command.name) + " asks \"" + std::string(question) +
           "\" and there is no terminal to answer it: add --yes to confirm";
  return "";
}

void configure_ui(TerminalUi& ui, const CliArgs& a, const CliStreams& io, ResultOutput& out,
                  const CliCommand& command) {
  ui.set_assume_yes(a.yes);
  if (io.err_is_terminal) {
    ui.set_status_display(TerminalUi::StatusDisplay::kLiveLine);
  } else if (a.global.verbose || command.progress_lines) {
    ui.set_status_display(TerminalUi::StatusDisplay::kLines);
  }
  ui.set_logging_progress(io.err_is_terminal);
  if (a.seconds) ui.set_logging_limit_ms(*a.seconds * 1000u);
  if (command.lists && !a.json) ui.set_list_output(&out);
}

void print_to(std::FILE* f, const std::string& text) {
  std::fputs(text.c_str(), f);
  std::fflush(f);
}

// A usage error found by CLI11. An unknown command is named as such, with the commands.
int parse_error(const CLI::App& app, const CLI::ParseError& e, int argc, const char* const* argv,
                const CliStreams& io, ResultOutput& result) {
  std::ostringstream out;
  std::ostringstream err;
  const int rc = app.exit(e, out, err);
  if (rc == 0) {  // --help, --version
    result.write(out.str());
    return kExitOk;
  }
  const std::string word = first_word(argc, argv);
  if (!app.get_subcommands().empty() || is_command_name(word)) {
    if (!out.str().empty()) result.write(out.str());
    print_to(io.err, err.str());
  } else if (!word.empty()) {
    print_to(io.err, "qorvemo: unknown command \"" + word + "\"; the commands are: " +
                         command_names() + "\nRun with --help for more information.\n");
  } else {
    print_to(io.err, "qorvemo: a command is required; the commands are: " + command_names() +
                         "\nRun with --help for more information.\n");
  }
  return kExitUsage;
}

// A settings file that cannot be used is left alone (cfg_store_problem): the run goes on
// without the stored values, and the user is told why.
void tell_unusable_store(const CliContext& cx) {
  const std::string problem = cfg_store_problem(kCfgKeyPath);
  if (problem.empty()) return;
  std::fprintf(cx.io.err,
               "qorvemo: cannot use the settings file: %s (the stored PIN and channel are not "
               "read, and nothing is stored)\n",
               problem.c_str());
  std::fflush(cx.io.err);
}

int run_body(const CliCommand& command, const CliContext& cx) {
  return command.sensor ? cmd_sensor(cx, *command.sensor) : command.run(cx);
}

// The command after the checks: start-up as in the window (unless the command needs no stick),
// the command, and the port closed again. The exit status.
int run_command(const CliCommand& command, const CliContext& cx, const std::string& command_line) {
  if (command.stored_settings) tell_unusable_store(cx);
  if (command.before_stick) {
    if (const int rc = command.before_stick(cx)) return rc;
  }
  if (!command.needs_stick) return run_body(command, cx);
  const StartupDeps deps = default_startup_deps();
  StartupResult startup = run_startup(cx.session.stick, command_line, deps);
  if (!startup.ok) return kExitStartup;
  // The PIN the window would work with: only its last seven digits (no expert mode here).
  reduce_configurator_pin(cx.session.stick, startup.expert);
  const int result = run_body(command, cx);
  close_stick_port(startup);
  return result;
}

// With --json a failure is an object on stdout too, so that a script reads one document.
void print_json_error(ResultOutput& out, int status) {
  out.write(json_text({{"error", json_error(status)}}));
}

// The exit status once the results are out: a result that could not be written makes a
// success a failure of its own. A failure keeps its status, which says more.
int checked_output(const CliStreams& io, const ResultOutput& out, int status) {
  if (!out.failed()) return status;
  std::fprintf(io.err, "qorvemo: cannot write the result: %s\n", std::strerror(out.error()));
  std::fflush(io.err);
  return status == kExitOk ? kExitOutput : status;
}

// The whole command line: the global options and the subcommands, in the order of kCommands.
std::vector<CLI::App*> build_app(CLI::App& app, CliArgs& a) {
  app.footer(std::string(kFooter) + kLedgerPasswordHelp + "\n" + exit_codes_help());
  app.require_subcommand(1);
  app.set_version_flag("--version", version_line("qorvemo") + "\n" + ledger_build_text(),
                       "Print the version (and whether the ledger is built in) and exit");
  app.add_option("--port", a.global.port, "Port of the stick (device path, e.g. /dev/ttyUSB0)")
      ->type_name("PATH");
  app.add_option("--pin", a.global.pin, "Configurator PIN (default: stored pincode)")
      ->type_name("N");
  app.add_option("--chnl", a.global.chnl, "Configurator RF channel (default: stored rfchannel)")
      ->type_name("N");
  app.add_flag("--trace", a.global.trace, "Write the link trace to stderr");
  app.add_flag("--verbose", a.global.verbose, "Show the status texts on stderr off a terminal too");
  app.add_option("--ledger", a.ledger,
                 "The ledger: a file (default $XDG_DATA_HOME/qorvemo/ledger.db) or a team "
                 "ledger's postgresql:// URL (a password in it is visible to other users: "
                 "see below)")
      ->type_name("PATH|URL");
  app.add_flag("--no-ledger", a.no_ledger, "Record nothing in the ledger");
  app.add_option("--site", a.site, "The site worked at, recorded with every event (history, "
                 "report, ledger push/pull: only this site's events)")
      ->type_name("NAME");
  return build_commands(app, a);
}

// "--a --b" for the long options of a command (or of the program, without its commands).
std::string long_options(const CLI::App& app) {
  std::string words;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) words += " --" + name;
  }
  return words.empty() ? words : words.substr(1);
}

// One command line, parsed, checked and run; the exit status before the output is checked.
int run_parsed(int argc, const char* const* argv, const CliStreams& io, ResultOutput& out) {
  CLI::App app{"qor.vemo Configurator on the command line: radio sensors through the USB stick.",
               "qorvemo"};
  CliArgs a;
  const std::vector<CLI::App*> subs = build_app(app, a);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return parse_error(app, e, argc, argv, io, out);
  }

  const CliCommand* command = nullptr;
  for (size_t i = 0; i < subs.size(); ++i)
    if (subs[i]->parsed()) command = &kCommands[i];
  if (!command) return kExitUsage;  // require_subcommand makes this unreachable

  auto usage_error = [&](const std::string& problem) {
    std::fprintf(io.err, "qorvemo %s: %s\n", std::string(command->name).c_str(), problem.c_str());
    std::fflush(io.err);
    if (a.json) print_json_error(out, kExitUsage);
    return kExitUsage;
  };
  const BuiltCommandLine command_line = build_command_line(a.global);
  if (!command_line.ok) return usage_error(command_line.error);
  if (std::string problem = check_arguments(*command, a, io); !problem.empty())
    return usage_error(problem);

  std::FILE* err = io.err;
  const ScopedTraceSink trace_sink(a.global.trace ? TraceSink([err](std::string_view t) {
    std::fwrite(t.data(), 1, t.size(), err);
  })
                                                  : trace_sink_discard());
  TerminalUi ui(io.err, io.in, io.in_is_terminal);
  configure_ui(ui, a, io, out, *command);
  const ScopedUi scoped_ui(ui);
  // From here on a signal ends the operation as its own end does (cli/stop_signals.h).
  const StopSignals stop_signals;
  // The session outlives the port, which the start-up result of run_command closes.
  StickSession session;
  std::string log_file;
  const CliContext cx{io, ui, a, out, session, log_file};
  // Opened at the first outcome recorded: a command that records nothing never touches it.
  const std::unique_ptr<CommandRecorder> recorder = make_ledger_recorder(cx);
  session.recorder = recorder.get();

  int result = kExitOk;
  try {
    result = run_command(*command, cx, command_line.text);
  } catch (const std::exception& e) {
    // A fault of this program's own, never to reach the user as an abort: said, and failed.
    ui.finish();
    std::fprintf(io.err, "qorvemo %s: failed: %s\n", std::string(command->name).c_str(), e.what());
    std::fflush(io.err);
    result = kExitInternal;
  }
  ui.finish();
  finish_recording(cx, recorder.get());
  // A command that printed its own document (a flash not confirmed, settings only partly
  // saved) has named the error in it.
  if (a.json && result != kExitOk && !out.written()) print_json_error(out, result);
  return result;
}

}  // namespace

CliStreams process_streams() {
  CliStreams io;
  io.out_closed = claim_standard_descriptors().out_closed;
  io.in_is_terminal = isatty(STDIN_FILENO) != 0;
  io.err_is_terminal = isatty(STDERR_FILENO) != 0;
  io.out_is_terminal = isatty(STDOUT_FILENO) != 0;
  return io;
}

int run_cli(int argc, char** argv) {
  let_writes_past_the_size_limit_fail();
  return run_cli(argc, argv, process_streams());
}

std::string bash_completion_words() {
  CLI::App app{"", "qorvemo"};
  CliArgs a;
  const std::vector<CLI::App*> subs = build_app(app, a);
  // A command with commands under it ("profile") is one word to complete, then one of theirs;
  // its options are all of theirs.
  std::vector<std::string> names;
  std::vector<std::string> options;
  std::vector<std::string> children;
  std::string file_commands, fields;
  for (size_t i = 0; i < subs.size(); ++i) {
    const CliCommand& command = kCommands[i];
    const std::string name(command.parent.empty() ? command.name : command.parent);
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      names.push_back(name);
      options.emplace_back();
      children.emplace_back();
      at = names.end() - 1;
      if (command.file) file_commands += (file_commands.empty() ? "" : " ") + name;
    }
    const size_t k = static_cast<size_t>(at - names.begin());
    std::istringstream words(long_options(*subs[i]));
    for (std::string word; words >> word;) {
      if ((" " + options[k] + " ").find(" " + word + " ") != std::string::npos) continue;
      options[k] += (options[k].empty() ? "" : " ") + word;
    }
    if (!command.parent.empty())
      children[k] += (children[k].empty() ? "" : " ") + own_word(command);
  }
  std::string commands, per_command;
  for (size_t k = 0; k < names.size(); ++k) {
    commands += (commands.empty() ? "" : " ") + names[k];
    std::string variable = names[k];
    std::replace(variable.begin(), variable.end(), '-', '_');
    per_command += "_qorvemo_options_" + variable + "=\"" + options[k] + "\"\n";
    if (!children[k].empty())
      per_command += "_qorvemo_subcommands_" + variable + "=\"" + children[k] + "\"\n";
  }
  for (const SettingsField& f : kSettingsFields) {
    if (f.is_default) continue;  // never written, so never offered
    fields += (fields.empty() ? "" : " ") + std::string(f.name);
  }
  return "_qorvemo_commands=\"" + commands + "\"\n_qorvemo_global=\"" + long_options(app) +
         "\"\n_qorvemo_file_commands=\"" + file_commands + "\"\n_qorvemo_fields=\"" + fields +
         "\"\n" + per_command;
}

int run_cli(int argc, const char* const* argv, const CliStreams& io) {
  ResultOutput out(io.out, io.out_closed);
  const LedgerPasswordPromptScope password_prompt(io);
  int status = kExitInternal;
  try {
    status = run_parsed(argc, argv, io, out);
  } catch (const std::exception& e) {
    std::fprintf(io.err, "qorvemo: failed: %s\n", e.what());
    std::fflush(io.err);
  }
  return checked_output(io, out, status);
}

void tell(const CliContext& cx, const std::string& text) {
  cx.ui.finish();  // below a status line still shown
  std::fprintf(cx.io.err, "qorvemo: %s\n", text.c_str());
  std::fflush(cx.io.err);
}

}  // namespace qv

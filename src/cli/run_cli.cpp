// qorvemo: the configurator's operations from the command line.
//
// The command line is read and checked completely before anything touches the stick: a usage
// error never opens the port. Then start-up runs as in the window (PIN, channel, port, bring-up),
// the command runs, and the port is closed again.
#include "cli/run_cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <sstream>
#include <string>

#include "app/main_window_state.h"
#include "app/startup.h"
#include "cli/cli_context.h"
#include "link/link.h"
#include "platform/trace.h"

namespace qv {

namespace {

constexpr uint32_t kMaxPin = 9999999;
constexpr uint32_t kMaxChannel = 39;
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

Exit codes:
  0   success
  3   start-up failure: no stick found, port cannot be opened, stick bring-up failed
  4   the configurator's PIN or channel could not be stored
  5   the scan did not find the sensor
  6   refused: the sensor runs its bootloader (nothing sent)
  7   not confirmed (nothing sent)
  64  usage error (unknown command or option, unusable value)
  other: the operation's result code, e.g. 31 request not written, 37 port failed,
      41 no acknowledgement, 49 denied, 51 setting not acknowledged, 61/63 transparent mode
      not entered, 65 channel change not confirmed, 69 no reply, 72 no return to command
      mode, 99 the sensor refused an advanced settings exchange, 1/2 a stick command not
      written (or the log file cannot be opened))";

// One subcommand: its name, what it does, its options and its handler.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(const CliContext&)> run;
  bool needs_stick = true;
};

using Commands = std::vector<Command>;

void fallthrough_global(CLI::App* sub) { sub->fallthrough(); }

void add_json(CLI::App* sub, CliArgs& a) {
  sub->add_flag("--json", a.json, "Print the result as JSON");
}

void add_address(CLI::App* sub, CliArgs& a, bool broadcast) {
  sub->add_option("ADDRESS", a.address_text, "The sensor's address, eight hex digits");
  if (broadcast)
    sub->add_flag("--broadcast", a.broadcast, "Send to every sensor on the channel instead");
  sub->add_flag("--no-scan", a.no_scan, "Do not scan first; send to the address as given");
}

Commands build_commands(CLI::App& app, CliArgs& a) {
  Commands c;
  auto add = [&](const char* name, const char* what, std::function<int(const CliContext&)> run,
                 bool needs_stick = true) {
    CLI::App* sub = app.add_subcommand(name, what);
    fallthrough_global(sub);
    c.push_back({sub, std::move(run), needs_stick});
    return sub;
  };

  CLI::App* info = add("info", "Bring the stick up and print its identity", cmd_info);
  add_json(info, a);

  CLI::App* scan = add("scan", "Scan the channel and list the sensors found", cmd_scan);
  add_json(scan, a);

  add_address(add("identify", "Make the sensor show itself", cmd_identify), a, true);
  add_address(add("show", "Show device: the short identify of a list's double click", cmd_show), a,
              false);
  add_address(add("restart", "Restart the sensor", cmd_restart), a, true);
  add_address(add("dali-reset", "Send the sensor a DALI reset", cmd_dali_reset), a, true);
  CLI::App* reset =
      add("reset-defaults", "Reset the sensor's settings to its defaults", cmd_reset_defaults);
  add_address(reset, a, false);
  reset->add_flag("--yes", a.yes, "Do not ask \"Really reset everything to default ?\"");

  CLI::App* set_pin = add("set-pin", "Set the sensor's PIN (0..9999999, 0 = none)", cmd_set_pin);
  add_address(set_pin, a, false);
  set_pin->add_option("PIN", a.value_text, "The new PIN");
  set_pin->add_flag("--configurator", a.configurator,
                    "When the sensor took it, use and store the PIN as the configurator's too");

  CLI::App* set_channel =
      add("set-channel", "Set the sensor's RF channel (0..39, 0 = default)", cmd_set_channel);
  add_address(set_channel, a, false);
  set_channel->add_option("CHANNEL", a.value_text, "The new channel");
  set_channel->add_flag(
      "--configurator", a.configurator,
      "When the sensor took it, tune the stick to the channel too and store it as the "
      "configurator's");

  CLI::App* cfg_pin = add("set-configurator-pin", "Change the configurator's own PIN",
                          cmd_set_configurator_pin, false);
  cfg_pin->add_option("PIN", a.value_text, "The PIN (0..9999999, 0 = none)");
  cfg_pin->add_flag("--save", a.save, "Store the PIN for the next runs");

  CLI::App* cfg_channel =
      add("set-configurator-channel", "Change the configurator's own RF channel (tunes the stick)",
          cmd_set_configurator_channel);
  cfg_channel->add_option("CHANNEL", a.value_text, "The channel (0..39, 0 = default)");
  cfg_channel->add_flag("--save", a.save,
                        "Store the channel in the stick and for the next runs (without it the "
                        "stick keeps the channel until it restarts)");

  CLI::App* settings =
      add("settings", "Print (and with --set change) the sensor's settings", cmd_settings);
  add_address(settings, a, false);
  settings->add_flag("--advanced", a.advanced,
                     "Include the advanced settings (with --set only the parts of the fields "
                     "named are read and written)");
  settings
      ->add_option("--set", a.sets,
                   "Change a field (repeatable): FIELD=VALUE with the record's value, e.g. "
                   "right_sensitivity=8 (a code 7..17 = 110..10 %), peak_limit=-45")
      ->type_name("FIELD=VALUE")
      ->allow_extra_args(false);
  add_json(settings, a);

  CLI::App* log = add("log", "Record the sensor's log output into a file", cmd_log);
  add_address(log, a, false);
  log->add_option("--file", a.file, "The log file (appended to); default qorlog_YYYYMMDD.txt")
      ->type_name("F");
  log->add_option("--seconds", a.seconds, "Stop after N seconds instead of at Ctrl-C")
      ->type_name("N")
      ->check(CLI::Range(1u, kMaxSeconds));

  add("kill-loggings", "End the log output of every sensor in range", cmd_kill_loggings);

  CLI::App* channel_scan =
      add("channel-scan", "Look for sensors on every RF channel", cmd_channel_scan);
  add_json(channel_scan, a);
  return c;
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

std::string check_value(const char* what, uint32_t max, CliArgs& a) {
  const auto v = parse_bounded_number(a.value_text, max);
  if (!v) {
    return std::string(what) + " must be a whole number 0.." + std::to_string(max) + " (got \"" +
           a.value_text + "\")";
  }
  a.value = *v;
  return "";
}

// Everything that can be checked without the stick. Empty when usable, else the problem.
std::string check_arguments(const std::string& name, CliArgs& a, const CliStreams& io) {
  const bool broadcastable = name == "identify" || name == "restart" || name == "dali-reset";
  const bool addressed = broadcastable || name == "show" || name == "reset-defaults" ||
                         name == "set-pin" || name == "set-channel" || name == "settings" ||
                         name == "log";
  if (addressed) {
    if (std::string p = check_address(name, a, broadcastable); !p.empty()) return p;
  }
  if (name == "set-pin" || name == "set-configurator-pin") {
    if (std::string p = check_value("PIN", kMaxPin, a); !p.empty()) return p;
  }
  if (name == "set-channel" || name == "set-configurator-channel") {
    if (std::string p = check_value("CHANNEL", kMaxChannel, a); !p.empty()) return p;
  }
  for (const std::string& s : a.sets) {
    if (std::string p = settings_assignment_problem(s); !p.empty()) return p;
  }
  if (a.file && a.file->empty()) return "--file needs a file name";
  if (name == "reset-defaults" && !a.yes && !io.in_is_terminal)
    return "reset-defaults asks \"Really reset everything to default ?\" and there is no "
           "terminal to answer it: add --yes to confirm";
  return "";
}

void configure_ui(TerminalUi& ui, const CliArgs& a, const CliStreams& io, const std::string& name) {
  ui.set_assume_yes(a.yes);
  if (io.err_is_terminal) {
    ui.set_status_display(TerminalUi::StatusDisplay::kLiveLine);
  } else if (a.global.verbose) {
    ui.set_status_display(TerminalUi::StatusDisplay::kLines);
  }
  ui.set_logging_progress(io.err_is_terminal);
  if (a.seconds) ui.set_logging_limit_ms(*a.seconds * 1000u);
  if (name == "channel-scan" && !a.json) ui.set_list_output(io.out);
}

void print_to(std::FILE* f, const std::string& text) {
  std::fputs(text.c_str(), f);
  std::fflush(f);
}

}  // namespace

CliStreams process_streams() {
  CliStreams io;
  io.in_is_terminal = isatty(STDIN_FILENO) != 0;
  io.err_is_terminal = isatty(STDERR_FILENO) != 0;
  return io;
}

int run_cli(int argc, char** argv) { return run_cli(argc, argv, process_streams()); }

int run_cli(int argc, const char* const* argv, const CliStreams& io) {
  CLI::App app{"qor.vemo Configurator on the command line: radio sensors through the USB stick.",
               "qorvemo"};
  app.footer(kFooter);
  app.require_subcommand(1);

  CliArgs a;
  app.add_option("--port", a.global.port, "Port of the stick (device path, e.g. /dev/ttyUSB0)")
      ->type_name("PATH");
  app.add_option("--pin", a.global.pin, "Configurator PIN (default: stored pincode)")
      ->type_name("N");
  app.add_option("--chnl", a.global.chnl, "Configurator RF channel (default: stored rfchannel)")
      ->type_name("N");
  app.add_flag("--trace", a.global.trace, "Write the link trace to stderr");
  app.add_flag("--verbose", a.global.verbose, "Show the status texts on stderr off a terminal too");
  const Commands commands = build_commands(app, a);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int rc = app.exit(e, out, err);
    print_to(io.out, out.str());
    print_to(io.err, err.str());
    return rc == 0 ? kExitOk : kExitUsage;
  }

  const Command* command = nullptr;
  for (const Command& c : commands)
    if (c.app->parsed()) command = &c;
  if (!command) return kExitUsage;  // require_subcommand makes this unreachable
  const std::string name = command->app->get_name();

  auto usage_error = [&](const std::string& problem) {
    std::fprintf(io.err, "qorvemo %s: %s\n", name.c_str(), problem.c_str());
    std::fflush(io.err);
    return kExitUsage;
  };
  const BuiltCommandLine command_line = build_command_line(a.global);
  if (!command_line.ok) return usage_error(command_line.error);
  if (std::string problem = check_arguments(name, a, io); !problem.empty())
    return usage_error(problem);

  std::FILE* err = io.err;
  set_trace_sink(a.global.trace ? TraceSink([err](std::string_view t) {
    std::fwrite(t.data(), 1, t.size(), err);
  })
                                : trace_sink_discard());
  TerminalUi ui(io.err, io.in, io.in_is_terminal);
  configure_ui(ui, a, io, name);
  set_ui(&ui);
  const CliContext cx{io, ui, a};

  int result = kExitStartup;
  if (!command->needs_stick) {
    result = command->run(cx);
  } else {
    const StartupDeps deps = default_startup_deps();
    StartupResult startup = run_startup(command_line.text, deps);
    if (startup.ok) {
      // The PIN the window would work with: only its last seven digits (no expert mode here).
      reduce_configurator_pin(startup.expert);
      result = command->run(cx);
      close_stick_port(startup);
    }
  }
  ui.finish();
  set_ui(nullptr);
  set_trace_sink({});
  return result;
}

}  // namespace qv

// qorvemo: the configurator's operations from the command line.
//
//   qorvemo [--port PATH] [--pin N] [--chnl N] [--trace] info
//
// Global options may stand before or after the command. Results go to stdout; messages,
// questions and (with --trace) the link trace go to stderr.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <cstdio>

#include "app/main_window_state.h"
#include "app/startup.h"
#include "cli/cli_options.h"
#include "cli/terminal_ui.h"
#include "link/link.h"
#include "platform/trace.h"

namespace {

constexpr const char* kFooter =
    "Without --port the stick is searched for among the USB serial devices (FTDI 0403:6015).\n"
    "Without --pin / --chnl the stored settings are used (rfchannel, pincode in\n"
    "~/.config/Kervan/qorvemo.conf).\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  2  usage error (unknown command or option, unusable option value)\n"
    "  3  start-up failure: no stick found, port cannot be opened, stick bring-up failed";

int run_info(const qv::StartupResult&) {
  std::printf("%s\n", qv::stick_identity_text(qv::link_context.stick_serial,
                                              qv::link_context.stick_firmware)
                          .c_str());
  std::fflush(stdout);
  return qv::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // For QSettings only: the stored PIN and channel.
  QCoreApplication qt(argc, argv);

  CLI::App app{"qor.vemo Configurator on the command line: radio sensors through the USB stick.",
               "qorvemo"};
  app.footer(kFooter);
  app.require_subcommand(1);

  qv::GlobalOptions options;
  app.add_option("--port", options.port, "Port of the stick (device path, e.g. /dev/ttyUSB0)")
      ->type_name("PATH");
  app.add_option("--pin", options.pin, "Configurator PIN (default: stored pincode)")
      ->type_name("N");
  app.add_option("--chnl", options.chnl, "Configurator RF channel (default: stored rfchannel)")
      ->type_name("N");
  app.add_flag("--trace", options.trace, "Write the link trace to stderr");

  CLI::App* info = app.add_subcommand("info", "Bring the stick up and print its identity");
  info->fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return e.get_exit_code() == 0 ? qv::kExitOk : qv::kExitUsage;
  }

  const qv::BuiltCommandLine command_line = qv::build_command_line(options);
  if (!command_line.ok) {
    std::fprintf(stderr, "qorvemo: %s\n", command_line.error.c_str());
    return qv::kExitUsage;
  }

  qv::set_trace_sink(options.trace ? qv::trace_sink_stderr() : qv::trace_sink_discard());
  qv::TerminalUi ui(stderr, stdin, isatty(STDIN_FILENO) != 0);
  qv::set_ui(&ui);

  const qv::StartupDeps deps = qv::default_startup_deps();
  qv::StartupResult startup = qv::run_startup(command_line.text, deps);
  int result = qv::kExitStartup;
  if (startup.ok) {
    // The PIN the window would work with: only its last seven digits (no expert mode here).
    qv::reduce_configurator_pin(startup.expert);
    if (info->parsed()) result = run_info(startup);
    qv::close_stick_port(startup, deps);
  }
  qv::set_ui(nullptr);
  qv::set_trace_sink({});
  return result;
}

// What both configurator windows (the Qt one and the native Win32 one) answer before any window
// exists, so that it works without a display: --help and --version. Any other word belongs to
// the configurator's own command line (app/command_line.h).
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/record_access.h"
#include "app/startup.h"
#include "app/stick_session.h"
#include "app/window_model.h"
#include "platform/files.h"
#include "platform/version.h"

namespace qv {

// The help text; port_help explains -port on this system, one or more lines indented as the
// rest.
inline std::string window_help_text(std::string_view port_help) {
  return "Usage: qorvemo-configurator [-port=PORT] [-pin=PIN] [-chnl=CHANNEL] [-expert]\n"
         "                            [-ledger=PATH | -no-ledger]\n"
         "\n"
         "The qor.vemo Configurator window: scan for the radio sensors through the USB stick and\n"
         "configure them.\n"
         "\n" +
         std::string(port_help) +
         "  -pin=PIN       the configurator's PIN for this run (default: the stored pincode)\n"
         "  -chnl=CHANNEL  the configurator's RF channel for this run (default: the stored\n"
         "                 rfchannel)\n"
         "  -expert        expert mode: broadcasts allowed, full PIN range\n"
         "  -ledger=PATH   the ledger the window records into (default: the user's ledger,\n"
         "                 as for qorvemo); where the build has no ledger nothing is recorded\n"
         "  -no-ledger     record nothing in this run\n"
         "  --version      print the version and exit\n"
         "  --help         print this text and exit\n";
}

// True when the command line was --version or --help alone, after printing the answer.
inline bool answered_without_window(int argc, char** argv, std::string_view port_help) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", version_line("qorvemo-configurator").c_str());
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(window_help_text(port_help).c_str(), stdout);
    return true;
  }
  return false;
}

// The record a window opens from its command line: none with "-no-ledger" or without an
// opener, else the opener's at "-ledger=" (or its default place). What it cannot record it
// tells in a warning box; the operation it records goes on.
inline std::unique_ptr<RecordAccess> open_window_record(WindowUi& ui,
                                                        const std::string& command_line,
                                                        const RecordOpener& open_record) {
  const CommandLine options = parse_command_line(command_line);
  if (!open_record || options.no_ledger) return nullptr;
  RecordPlace place{options.ledger.value_or(""), [&ui](const std::string& text) {
                      std::string sentence = text;
                      if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z')
                        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
                      ui.message_box(sentence + ".", "Warning", BoxIcon::Warning, BoxButtons::Ok);
                    }};
  return open_record(place);
}

// The window's life once the process UI is installed: start-up on the command-line text (its
// messages through qv::ui()), then show_window runs the window over its model until the user
// closes it, then the stick's port is given back. 0 when start-up ended the program, else what
// show_window returned. The stick outlives the port: start-up points it at the port it opens,
// and the start-up result closes that port. open_record opens the record the window records
// into (none: a build without one).
inline int run_window_program(
    WindowUi& ui, const std::string& command_line,
    const std::function<int(WindowModel& model, const StartupResult& startup)>& show_window,
    const RecordOpener& open_record = {}) {
  let_writes_past_the_size_limit_fail();
  StickSession session;
  StartupResult startup = run_startup(session.stick, command_line, default_startup_deps());
  if (!startup.ok) return 0;
  const std::unique_ptr<RecordAccess> record = open_window_record(ui, command_line, open_record);
  int result = 0;
  {
    WindowModel model(ui, session, record.get());
    result = show_window(model, startup);
    model.closed();
  }
  close_stick_port(startup);
  return result;
}

}  // namespace qv

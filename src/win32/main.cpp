// qorvemo-configurator.exe: start-up, the main window until the user closes it, then the port
// is given back. The diagnostic trace of the link goes to standard output.
#include <string_view>

#include "app/command_line.h"
#include "app/window_model.h"
#include "app/window_program.h"
#include "platform/program_arguments.h"
#include "win32/win32_ui.h"
#ifdef QV_LEDGER
#include "site/window_site.h"
#endif

namespace {

constexpr std::string_view kPortHelp =
    "  -port=PORT     the stick's port (e.g. COM3); without it the stick is searched for\n"
    "                 among the FTDI 0403:6015 USB serial ports\n";

// The window records into the ledger, and runs site jobs, where the build has one; without,
// its Record and Site menus are grey.
qv::RecordOpener record_opener() {
#ifdef QV_LEDGER
  return qv::open_site_record;
#else
  return {};
#endif
}

}  // namespace

int main(int argc_in_code_page, char** argv_in_code_page) {
  qv::ProgramArguments args(argc_in_code_page, argv_in_code_page);
  if (qv::answered_without_window(args.argc(), args.argv(), kPortHelp)) return 0;
  const std::string command_line = qv::join_arguments(args.argc(), args.argv());

  qv::win32::Win32Ui ui;
  const qv::ScopedUi installed(ui);
  return qv::run_window_program(
      ui, command_line,
      [&ui](qv::WindowModel& model, const qv::StartupResult& startup) {
        return ui.run_main_window(model, startup, qv::system_window_environment());
      },
      record_opener());
}

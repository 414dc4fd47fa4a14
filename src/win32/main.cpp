// qorvemo-configurator.exe: start-up, the main window until the user closes it, then the port
// is given back. The diagnostic trace of the link goes to standard output.
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/stick_session.h"
#include "app/window_model.h"
#include "platform/version.h"
#include "win32/win32_ui.h"

namespace {

constexpr const char* kHelp =
    "Usage: qorvemo-configurator [-port=PORT] [-pin=PIN] [-chnl=CHANNEL] [-expert]\n"
    "\n"
    "The qor.vemo Configurator window: scan for the radio sensors through the USB stick and\n"
    "configure them.\n"
    "\n"
    "  -port=PORT     the stick's port (e.g. COM3); without it the stick is searched for\n"
    "                 among the FTDI 0403:6015 USB serial ports\n"
    "  -pin=PIN       the configurator's PIN for this run (default: the stored pincode)\n"
    "  -chnl=CHANNEL  the configurator's RF channel for this run (default: the stored\n"
    "                 rfchannel)\n"
    "  -expert        expert mode: broadcasts allowed, full PIN range\n"
    "  --version      print the version and exit\n"
    "  --help         print this text and exit\n";

bool answered_without_window(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", qv::version_line("qorvemo-configurator").c_str());
    return true;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (answered_without_window(argc, argv)) return 0;
  const std::string command_line = qv::join_arguments(argc, argv);

  qv::win32::Win32Ui ui;
  const qv::ScopedUi installed(ui);
  // The stick this window works on; start-up points it at the port it opens, and it outlives
  // the port, which the start-up result closes.
  qv::StickSession session;
  const qv::StartupDeps deps = qv::default_startup_deps();
  qv::StartupResult startup = qv::run_startup(session.stick, command_line, deps);
  if (!startup.ok) return 0;

  int result = 0;
  {
    qv::WindowModel model(ui, session);
    result = ui.run_main_window(model, startup, qv::system_window_environment());
  }
  qv::close_stick_port(startup);
  return result;
}

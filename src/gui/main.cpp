// qorvemo-configurator: start-up, the main window until the user closes it, then the port is
// given back. The diagnostic trace of the link goes to standard output.
#include <QApplication>
#include <string_view>

#include "app/command_line.h"
#include "app/window_model.h"
#include "app/window_program.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"
#ifdef QV_LEDGER
#include "site/window_site.h"
#endif

namespace {

constexpr std::string_view kPortHelp =
    "  -port=PORT     the stick's port (e.g. /dev/ttyUSB0); without it the stick is searched\n"
    "                 for (/dev/qorvemo-stick first, then the FTDI 0403:6015 USB devices)\n";

// The window records into the ledger, and runs site jobs, where the build has one.
qv::RecordOpener record_opener() {
#ifdef QV_LEDGER
  return qv::open_site_record;
#else
  return {};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version are answered before QApplication exists, so that they work without a
  // display.
  if (qv::answered_without_window(argc, argv, kPortHelp)) return 0;
  // QApplication takes its own options (-platform, -style, ...) out of argv first, so only
  // the configurator's options remain for the command-line text.
  QApplication app(argc, argv);
  const std::string command_line = qv::join_arguments(argc, argv);

  qv::QtUi ui;
  const qv::ScopedUi installed(ui);
  return qv::run_window_program(
      ui, command_line,
      [&ui](qv::WindowModel& model, const qv::StartupResult& startup) {
        qv::MainWindow window;
        ui.attach(&window);
        window.on_command = [&model](int id) { model.dispatch(id); };
        window.on_double_click = [&model] { model.on_list_double_click(); };
        model.initialise(startup, qv::system_window_environment());
        window.show();
        const int result = QApplication::exec();
        ui.attach(nullptr);
        return result;
      },
      record_opener());
}

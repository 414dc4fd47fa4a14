// qorvemo-configurator: start-up, the main window until the user closes it, then the port is
// given back. The diagnostic trace of the link goes to standard output.
#include <QApplication>

#include "app/command_line.h"
#include "app/startup.h"
#include "app/window_model.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"

int main(int argc, char** argv) {
  // QApplication takes its own options (-platform, -style, ...) out of argv first, so only
  // the configurator's options remain for the command-line text.
  QApplication app(argc, argv);
  const std::string command_line = qv::join_arguments(argc, argv);

  qv::QtUi ui;
  const qv::ScopedUi installed(ui);
  const qv::StartupDeps deps = qv::default_startup_deps();
  qv::StartupResult startup = qv::run_startup(command_line, deps);
  if (!startup.ok) return 0;

  int result = 0;
  {
    qv::MainWindow window;
    ui.attach(&window);
    qv::WindowModel model(ui);
    window.on_command = [&model](int id) { model.dispatch(id); };
    window.on_double_click = [&model] { model.on_list_double_click(); };
    model.initialise(startup, qv::system_window_environment());
    window.show();
    result = QApplication::exec();
    ui.attach(nullptr);
  }
  qv::close_stick_port(startup);
  return result;
}

// The window's environment where the window is Qt's: Qt knows the program's path and the
// home folder, and on Linux whether an installed program's folder can be written.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "app/persisted_settings.h"
#include "app/window_model.h"
#include "sensor/logging.h"

namespace qv {

WindowEnvironment system_window_environment() {
  WindowEnvironment env;
  env.settings_store_problem = cfg_store_problem(kCfgKeyPath);
  if (QCoreApplication::instance()) {
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty()) env.program_path = path.toStdString();
  } else {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) env.program_path = path.string();
  }
#if defined(Q_OS_LINUX)
  // An installed program sits in a folder its user cannot write.
  env.folder_writable = [](const std::string& folder) {
    return QFileInfo(QString::fromStdString(folder)).isWritable();
  };
#endif
  env.home_folder = QDir::homePath().toStdString();
  env.today = local_time_now();
  return env;
}

}  // namespace qv

// Before anything can ask QSettings for its default paths: a throw-away config home, so that
// even a test that forgot its fixture cannot reach the user's ~/.config.
#pragma once

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

namespace qv::test {

inline const bool kSettingsSandboxed = [] {
  static QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  QStandardPaths::setTestModeEnabled(true);
  return true;
}();

}  // namespace qv::test

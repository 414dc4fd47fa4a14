// Before anything can ask QSettings for its default paths: a throw-away config home, so that
// even a test that forgot its fixture cannot reach the user's ~/.config; and a throw-away data
// home, so that the commands' ledger never lands in the user's ~/.local/share.
#pragma once

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

namespace qv::test {

inline const bool kSettingsSandboxed = [] {
  static QTemporaryDir home;
  setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit().constData(), 1);
  QStandardPaths::setTestModeEnabled(true);
  return true;
}();

}  // namespace qv::test

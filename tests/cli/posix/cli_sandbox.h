// The sandbox of the in-process `qorvemo` tests on Linux: a temporary directory of the test's
// own, with the QSettings store in DIR/config and the default ledger in
// DIR/data/qorvemo/ledger.db ($XDG_DATA_HOME). (The Windows build's is in ../win32/.)
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "support/settings_sandbox.h"

namespace qv::cli_test {

class CliSandbox {
 protected:
  void enter_sandbox() {
    ASSERT_TRUE(test::kSettingsSandboxed && dir_.isValid());
    use_store(dir_.path() + "/config");
    // Each test its own default ledger, so that no test sees another's events.
    setenv("XDG_DATA_HOME", (dir_.path() + "/data").toLocal8Bit().constData(), 1);
  }
  void leave_sandbox() {}

  void use_store(const QString& root) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
  }

  std::string folder() const { return dir_.path().toStdString(); }
  // Where the commands' default ledger is in the sandbox.
  std::string sandbox_ledger() const { return folder() + "/data/qorvemo/ledger.db"; }

  QTemporaryDir dir_;
};

}  // namespace qv::cli_test

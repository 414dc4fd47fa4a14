// The sandbox of the in-process `qorvemo` tests on Windows: a temporary folder of the test's
// own, the default ledger in FOLDER\data\qorvemo\ledger.db (%LOCALAPPDATA%), and the settings
// store in a registry key of its own: HKEY_CURRENT_USER is redirected there for the process,
// so that a stored PIN or channel never reaches the prefix's own key, which the other Windows
// tests and the installer's check use. (Linux's is in ../posix/.) <windows.h> stays in
// cli_sandbox.cpp: its near and far macros would rename the tests' words.
#pragma once

#include <optional>
#include <string>

#include "support/temp_folder.h"

struct HKEY__;

namespace qv::cli_test {

class CliSandbox {
 protected:
  void enter_sandbox();
  void leave_sandbox();

  std::string folder() const { return dir_.path(); }
  // Where the commands' default ledger is in the sandbox.
  std::string sandbox_ledger() const { return folder() + "\\data\\qorvemo\\ledger.db"; }

  test::TempFolder dir_;

 private:
  std::wstring key_path_;
  HKEY__* user_key_ = nullptr;
  std::optional<std::wstring> local_app_data_;
};

}  // namespace qv::cli_test

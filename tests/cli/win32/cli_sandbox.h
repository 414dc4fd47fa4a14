// The sandbox of the in-process `qorvemo` tests on Windows: a temporary folder of the test's
// own, the default ledger in FOLDER\data\qorvemo\ledger.db (%LOCALAPPDATA%), and the settings
// store in a registry key of its own: HKEY_CURRENT_USER is redirected there for the process,
// so that a stored PIN or channel never reaches the prefix's own key, which the other Windows
// tests and the installer's check use. (Linux's is in ../posix/.)
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/utf16.h"
#include "support/temp_folder.h"

namespace qv::cli_test {

class CliSandbox {
 protected:
  void enter_sandbox() {
    key_path_ =
        std::wstring(kTestKeys) + L"\\" + std::filesystem::path(dir_.path()).filename().wstring();
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &user_key_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_key_), ERROR_SUCCESS);
    if (const wchar_t* old = _wgetenv(L"LOCALAPPDATA")) local_app_data_ = old;
    _wputenv_s(L"LOCALAPPDATA", utf16_of(folder() + "\\data").c_str());
  }
  void leave_sandbox() {
    _wputenv_s(L"LOCALAPPDATA", local_app_data_ ? local_app_data_->c_str() : L"");
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (user_key_) RegCloseKey(user_key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, kTestKeys);  // once no other test's key is left in it
  }

  std::string folder() const { return dir_.path(); }
  // Where the commands' default ledger is in the sandbox.
  std::string sandbox_ledger() const { return folder() + "\\data\\qorvemo\\ledger.db"; }

  test::TempFolder dir_;

 private:
  static constexpr const wchar_t* kTestKeys = L"Software\\qorvemo-tests";
  std::wstring key_path_;
  HKEY user_key_ = nullptr;
  std::optional<std::wstring> local_app_data_;
};

}  // namespace qv::cli_test

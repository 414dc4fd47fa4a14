/*
 * Gives the process a registry key and a data folder of its own, then puts the earlier state back.
 * The key is created before HKEY_CURRENT_USER is redirected to it, and the redirection is lifted
 * before the deletions, whose paths are relative to the real key.
 */
#include "cli_sandbox.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "platform/utf16.h"

namespace qv::cli_test {

namespace {

constexpr const wchar_t* kTestKeys = L"Software\\qorvemo-tests";

}  // namespace

void CliSandbox::enter_sandbox() {
  key_path_ =
      std::wstring(kTestKeys) + L"\\" + std::filesystem::path(dir_.path()).filename().wstring();
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key_path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &user_key_, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_key_), ERROR_SUCCESS);
  if (const wchar_t* old = _wgetenv(L"LOCALAPPDATA")) local_app_data_ = old;
  _wputenv_s(L"LOCALAPPDATA", utf16_of(folder() + "\\data").c_str());
}

void CliSandbox::leave_sandbox() {
  // An empty value removes the variable, which restores one that was unset before.
  _wputenv_s(L"LOCALAPPDATA", local_app_data_ ? local_app_data_->c_str() : L"");
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  if (user_key_) RegCloseKey(user_key_);
  RegDeleteTreeW(HKEY_CURRENT_USER, key_path_.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, kTestKeys);  // once no other test's key is left in it
}

}  // namespace qv::cli_test

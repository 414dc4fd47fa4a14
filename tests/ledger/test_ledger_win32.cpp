// The ledger's place and names on Windows: %LOCALAPPDATA%\qorvemo\ledger.db, a user folder in
// any script (UTF-8 in the program, UTF-16 at the system), folders that cannot be made.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/ledger_fixture.h"
#include "platform/utf16.h"

namespace qv::ledger_test {
namespace {

// An environment variable set (or, with nullopt, removed) for a scope, then put back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    set(value);
  }
  ~ScopedVariable() { set(old_); }

 private:
  void set(const std::optional<std::wstring>& value) {
    _wputenv_s(name_, value ? value->c_str() : L"");  // an empty value removes the variable
  }
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(LedgerPlaces, TheDefaultIsInTheUsersLocalApplicationDataFolder) {
  struct Case {
    std::optional<std::wstring> local_app_data;
    std::string path;  // UTF-8
  };
  // clang-format off
  const Case cases[] = {
      {L"C:\\Users\\tech\\AppData\\Local",        "C:\\Users\\tech\\AppData\\Local\\qorvemo\\ledger.db"},
      {L"C:\\Users\\tech\\AppData\\Local\\",      "C:\\Users\\tech\\AppData\\Local\\qorvemo\\ledger.db"},
      {L"C:\\Users\\J\u00fcrgen\\AppData\\Local", "C:\\Users\\J\xc3\xbcrgen\\AppData\\Local\\qorvemo\\ledger.db"},
      {L"D:\\\u30c7\u30fc\u30bf",                 "D:\\\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\qorvemo\\ledger.db"},
      {L"\\\\server\\home\\tech",                 "\\\\server\\home\\tech\\qorvemo\\ledger.db"},
      {L"AppData\\Local",                         ""},  // relative: no place
      {std::nullopt,                              ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScopedVariable local(L"LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(default_ledger_path(), c.path);
  }
}

// A user name outside the ANSI code page: the folders and the file are made under their own
// names (a program that passed UTF-8 to an "A" function would make others, or none).
TEST(LedgerPlaces, ALedgerBelowAFolderInAnyScriptIsMadeUnderItsOwnName) {
  Folder folder;
  const std::wstring user = utf16_of(folder.path()) + L"\\J\u00fcrgen \u30c7\u30fc\u30bf";
  ScopedVariable local(L"LOCALAPPDATA", user);
  const std::string path = default_ledger_path();
  ASSERT_EQ(path, folder.path() + "\\J\xc3\xbcrgen \xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf" +
                      "\\qorvemo\\ledger.db");
  EXPECT_TRUE(ledger_file_missing(path));

  LedgerOpen opened = open_sqlite_ledger(path, true);
  ASSERT_EQ(opened.problem, "");
  ASSERT_EQ(opened.ledger->append({sample_event("scan")}), "");
  opened.ledger.reset();
  EXPECT_NE(GetFileAttributesW((user + L"\\qorvemo\\ledger.db").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(ledger_file_missing(path));
  const std::vector<LedgerEvent> events = read_all(path);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "scan");
}

// A file where a folder must be: the first folder that cannot be made is named, with what
// Windows says; the ledger is not opened.
TEST(LedgerPlaces, AFolderThatCannotBeMadeIsNamed) {
  Folder folder;
  std::ofstream(folder.file("blocker")).close();
  const std::string folder_path = folder.file("blocker") + "\\sub";
  const std::string problem = make_ledger_folders(folder_path + "\\ledger.db");
  ASSERT_EQ(problem.rfind(folder_path + ": ", 0), 0u) << problem;
  EXPECT_GT(problem.size(), folder_path.size() + 2) << problem;
  const LedgerOpen opened = open_sqlite_ledger(folder_path + "\\ledger.db", true);
  EXPECT_EQ(opened.ledger, nullptr);
  EXPECT_EQ(opened.problem, problem);
}

// Who ran the command: the login's name as Windows gives it to the user's programs.
TEST(LedgerPlaces, TheUserAndTheComputerAreWindowsOwnNames) {
  const wchar_t* user = _wgetenv(L"USERNAME");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(ledger_user_name(), utf8_of(user));
  const std::string host = ledger_host_name();
  EXPECT_NE(host, "unknown");
  EXPECT_FALSE(host.empty());
}

}  // namespace
}  // namespace qv::ledger_test

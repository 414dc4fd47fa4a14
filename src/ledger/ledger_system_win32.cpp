// Where the ledger lives and whose names it records, on Windows: the user's local application
// data folder, the computer's and the user's names; and the folders and files the ledger's path
// names. Paths are UTF-8 in the program and UTF-16 where Windows is called, so that a folder
// in any script works (SQLite's own Windows layer takes the same UTF-8 names).
#include <windows.h>

#include <string>

#include "ledger/ledger.h"
#include "platform/utf16.h"

namespace qv {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// An absolute path: "C:\..." or "\\server\share\...".
bool absolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
                   (path[1] == L'\\' || path[1] == L'/');
  return drive || unc;
}

// What Windows says about an error code, without its final full stop and line end.
std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring said = n && text ? std::wstring(text, n) : std::wstring();
  LocalFree(text);
  while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L' ' ||
                           said.back() == L'.'))
    said.pop_back();
  return said.empty() ? "error " + std::to_string(code) : utf8_of(said);
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the folders that may have to be made begin: after "C:\" or after "\\server\share\",
// whose parts are never made (nor can be); 0 for a relative path.
size_t first_made_folder(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return is_separator(path[0]) ? 1 : 0;
}

}  // namespace

std::string default_ledger_path() {
  const wchar_t* data = _wgetenv(L"LOCALAPPDATA");
  if (!data || !absolute(data)) return "";
  std::wstring folder(data);
  if (folder.back() == L'\\' || folder.back() == L'/') folder.pop_back();
  return utf8_of(folder) + "\\qorvemo\\ledger.db";
}

std::string ledger_host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0) return "unknown";
  return utf8_of(std::wstring_view(name, size));
}

std::string ledger_user_name() {
  wchar_t name[257] = {};  // UNLEN + 1
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size <= 1) return "unknown";
  return utf8_of(std::wstring_view(name, size - 1));  // size counts the terminating NUL
}

bool ledger_file_missing(const std::string& path) {
  if (GetFileAttributesW(utf16_of(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The new folders take the ACL of the one they are made in: below %LOCALAPPDATA% that is the
// user's own.
std::string make_ledger_folders(const std::string& path) {
  if (path.empty()) return "";
  for (size_t at = first_made_folder(path); at < path.size(); ++at) {
    if (!is_separator(path[at]) || at == 0 || is_separator(path[at - 1])) continue;
    const std::string folder = path.substr(0, at);
    const std::wstring wide = utf16_of(folder);
    if (CreateDirectoryW(wide.c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || is_folder(wide)) continue;
    return folder + ": " + system_text(error);
  }
  return "";
}

}  // namespace qv

// The persisted settings' store on Windows: string values below HKEY_CURRENT_USER, the key
// path's "/" written as the registry's "\".
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/persisted_settings.h"

namespace qv {

namespace {

// The registry form of a usable key path, or none. The hive's own top level is never meant, so
// an empty path is not usable; neither is one longer than kCfgMaxKeyPathLength.
std::optional<std::string> registry_path(const char* key_path) {
  if (!key_path || !*key_path) return std::nullopt;
  std::string path(key_path);
  if (path.size() > kCfgMaxKeyPathLength) return std::nullopt;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An empty name would be the key's unnamed default value, which the configurator never uses.
bool usable_value_name(const char* name) { return name && *name; }

// Opens the key with `access`, creating it when it is missing; reading creates it too, so a
// first run leaves the empty key behind.
HKEY open_key(const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
  return rc == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

std::optional<std::string> cfg_read_value(const char* key_path, const char* value_name) {
  const auto path = registry_path(key_path);
  if (!path || !usable_value_name(value_name)) return std::nullopt;
  HKEY key = open_key(*path, KEY_READ);
  if (!key) return std::nullopt;
  // Room for the longest accepted text and the NUL the writer stores after it; a longer value
  // fails the query with ERROR_MORE_DATA.
  std::array<char, kCfgMaxValueLength + 1> data{};
  DWORD type = REG_NONE;
  DWORD size = static_cast<DWORD>(data.size());
  const LONG rc = RegQueryValueExA(key, value_name, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  // Only text counts: a value stored as a number or binary data is ignored.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The text ends at its NUL, or with the data when another writer stored none.
  const size_t length = strnlen(data.data(), std::min<size_t>(size, data.size()));
  if (length > kCfgMaxValueLength) return std::nullopt;
  return std::string(data.data(), length);
}

int cfg_write_value(const char* key_path, const char* value_name, const char* text) {
  const auto path = registry_path(key_path);
  if (!path || !usable_value_name(value_name) || !text) return -1;
  HKEY key = open_key(*path, KEY_READ | KEY_WRITE);
  if (!key) return -1;
  // Stored with its terminating NUL, as the registry's string values are.
  const LONG rc = RegSetValueExA(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : -1;
}

std::string cfg_store_location(const char* key_path) {
  const auto path = registry_path(key_path);
  if (!path) return {};
  return "HKEY_CURRENT_USER\\" + *path;
}

// A registry key is no file: nothing of the kind can stand in its place.
std::string cfg_store_problem(const char*) { return {}; }

}  // namespace qv

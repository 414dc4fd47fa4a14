// The configurator's own settings kept between runs: its RF channel, its PIN, the unlocking of
// the Advanced menu and the window's site name, stored as text values under one key.
//
// Store on Windows (settings_store_registry.cpp): the registry below HKEY_CURRENT_USER, every
// "/" of the key path turned into "\", the values of the plain string type (REG_SZ) with their
// NUL; reading creates a missing key. An empty key path (the hive itself) and an empty value
// name are not usable.
//
// Store elsewhere (settings_store_qsettings.cpp): QSettings in the user scope. A key path names
// the store the way a Windows registry path below the current user does:
// "Software/<organisation>/<application>[/<group>...]".
// The first three components select QSettings(organisation, application) -- on Windows that
// is exactly HKEY_CURRENT_USER\Software\<organisation>\<application>, on Linux the file
// $XDG_CONFIG_HOME/<organisation>/<application>.conf (normally ~/.config/Kervan/qorvemo.conf)
// -- and any further components become the QSettings group. So the configurator's key
// "Software/Kervan/qorvemo" is the top level of ~/.config/Kervan/qorvemo.conf. Backslashes
// are accepted as separators too.
//
// The file holds the PIN, so a write leaves it readable by its owner only (0600) and a
// directory created for it is 0700.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kCfgKeyPath = "Software/Kervan/qorvemo";
inline constexpr const char* kCfgRfChannel = "rfchannel";        // ConfiguratorChannel, 0..39
inline constexpr const char* kCfgPinCode = "pincode";            // ConfiguratorPin, 0..9999999
inline constexpr const char* kCfgShowAdvanced = "showadvanced";  // non-zero: Advanced unlocked
inline constexpr const char* kCfgAdvancedCode = "advancedcode";  // Show Advanced's access code
inline constexpr const char* kCfgSiteName = "sitename";  // the site the window records, text
inline constexpr const char* kCfgLogTimestamps = "logtimestamps";  // "1": log lines get the time

// The access code Show Advanced asks for when the store holds none.
inline constexpr uint32_t kDefaultAdvancedCode = 518367;
// The largest code the Show Advanced dialog can take: it reads nine characters.
inline constexpr uint32_t kMaxAdvancedCode = 999999999;

// Longest value text that a read accepts; a longer value reads as none.
inline constexpr size_t kCfgMaxValueLength = 127;
// Longest key path accepted.
inline constexpr size_t kCfgMaxKeyPathLength = 255;

// The text stored under value_name, or none when the key path is not usable, the value is
// missing, is not stored as text (a number, a list, binary data) or is longer than
// kCfgMaxValueLength bytes.
std::optional<std::string> cfg_read_value(const char* key_path, const char* value_name);

// Stores text under value_name. 0 when the value is stored, -1 when it is not (unusable key
// path, the store could not be written). A file that could not be parsed is replaced by one
// that holds the value and whatever could be read; that is a success.
[[nodiscard]] int cfg_write_value(const char* key_path, const char* value_name, const char* text);

// The file (or registry path) that holds a key path's values; empty for an unusable path.
std::string cfg_store_location(const char* key_path);

// Why the store of a key path cannot be used, for the user: a settings file that is there and
// is no regular file (a FIFO, a directory, a device; QSettings would wait for ever on a FIFO).
// Empty when it can be used (the registry always can). While it cannot, reads give none and
// writes fail, without touching the file.
std::string cfg_store_problem(const char* key_path);

// The access code that unlocks the Advanced menu, from a stored "advancedcode": the number the
// text begins with (after white space) when it lies in 0..kMaxAdvancedCode, else
// kDefaultAdvancedCode -- a code the dialog cannot take would lock the menu for good.
uint32_t advanced_code_from_stored(const std::optional<std::string>& text);
// The same, read from the store now.
uint32_t advanced_access_code();

}  // namespace qv

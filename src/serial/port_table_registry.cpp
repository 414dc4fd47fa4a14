// Stick port discovery from the Windows registry.
//
// The keys read here, below the root (HKEY_LOCAL_MACHINE on a real system):
//   HARDWARE\DEVICEMAP\SERIALCOMM         one string value per present serial port, "COM7";
//                                         the port drivers write it, and Windows clears the
//                                         HARDWARE tree at every boot, so it names only ports
//                                         whose device is there now
//   SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance>
//                                         a device the system has seen: FriendlyName
//                                         ("USB Serial Port (COM7)") or DeviceDesc
//     ...\<instance>\Device Parameters    its hardware key: PortName ("COM7")
// The device tree keeps devices that were unplugged long ago, so a device counts only when its
// port number is one of the present ports. The FTDI stick sits below the enumerator FTDIBUS
// (FTDI's bus driver) with a device id VID_0403+PID_6015+<serial>; other USB serial converters
// sit below USB (VID_10C4&PID_EA60), built-in ports below ACPI (no USB ids). Every enumerator
// is walked, so every present port is recorded.
//
// The enumerator gives the driver family, the device id's VID_/PID_ tokens the USB ids. Key
// names keep the case the driver wrote them in, and Windows itself spells the same ids in lower
// case elsewhere ("\\?\ftdibus#vid_0403+pid_6015+..." interface paths), so both are compared
// without regard to case. Enumerators, devices and instances are walked in the order the
// registry gives them (sorted by name); which device an entry keeps is port_table_record's rule.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_table.h"

namespace qv {

namespace {

constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kEnumKey = "SYSTEM\\CurrentControlSet\\Enum";
// The enumerator of FTDI's bus driver, below which its COM ports sit.
constexpr std::string_view kFtdiEnumerator = "ftdibus";
// The hex digits of a USB id token ("vid_0403").
constexpr size_t kUsbIdDigits = 4;
// Names and values read are at most this long (the hardware key's PortName buffer held 256).
constexpr DWORD kMaxText = 256;
// More digits than this cannot be a port number below any sensible capacity.
constexpr size_t kMaxPortDigits = 9;

// An open registry key, closed when it goes.
class Key {
 public:
  Key() = default;
  Key(HKEY parent, const std::string& path) {
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  Key& operator=(Key&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  // The names of the subkeys, in the registry's order.
  std::vector<std::string> subkeys() const {
    std::vector<std::string> names;
    char name[kMaxText];
    for (DWORD i = 0; key_; ++i) {
      DWORD len = sizeof name;
      const LONG rc = RegEnumKeyExA(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_SUCCESS) names.emplace_back(name, len);
    }
    return names;
  }

  // A string value, or none when it is missing, too long or not a string.
  std::optional<std::string> text(const char* value) const {
    if (!key_) return std::nullopt;
    char buf[kMaxText + 1] = {};
    DWORD type = 0;
    DWORD len = kMaxText;
    if (RegQueryValueExA(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &len) !=
        ERROR_SUCCESS)
      return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    return std::string(buf);  // stops at the terminator, stored or not
  }

  // The string data of every value.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    char name[kMaxText];
    char data[kMaxText + 1];
    for (DWORD i = 0; key_; ++i) {
      DWORD name_len = sizeof name;
      DWORD data_len = kMaxText;
      DWORD type = 0;
      const LONG rc = RegEnumValueA(key_, i, name, &name_len, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data), &data_len);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
      data[data_len < kMaxText ? data_len : kMaxText] = '\0';
      out.emplace_back(data);
    }
    return out;
  }

 private:
  HKEY key_ = nullptr;
};

// The root key text split into a hive and the path below it.
Key open_root(const std::string& root) {
  const size_t slash = root.find('\\');
  const std::string hive_name = root.substr(0, slash);
  const std::string below = slash == std::string::npos ? "" : root.substr(slash + 1);
  HKEY hive = nullptr;
  if (hive_name == "HKEY_LOCAL_MACHINE" || hive_name == "HKLM") hive = HKEY_LOCAL_MACHINE;
  if (hive_name == "HKEY_CURRENT_USER" || hive_name == "HKCU") hive = HKEY_CURRENT_USER;
  if (!hive) return Key();
  return Key(hive, below);
}

// The decimal number after the first "COM" in a text; 0 when there is no "COM" or no digit
// follows it.
int number_after_com(const std::string& text) {
  const size_t at = text.find("COM");
  if (at == std::string::npos) return 0;
  int number = 0;
  size_t digits = 0;
  for (size_t i = at + 3; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    if (++digits > kMaxPortDigits) return 0;
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

// The port number of a device: its hardware key's PortName when that names one, else its
// friendly name (or description), else 0.
int port_of_device(const Key& instance) {
  const Key hardware(instance.get(), "Device Parameters");
  if (const auto port_name = hardware.text("PortName")) {
    if (const int number = number_after_com(*port_name)) return number;
  }
  auto name = instance.text("FriendlyName");
  if (!name) name = instance.text("DeviceDesc");
  return name ? number_after_com(*name) : 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The value of the first well-formed token `prefix` + four hex digits in a lower-cased id: one
// that starts the id or follows a separator and ends the id or is followed by one.
std::optional<uint16_t> usb_id_token(const std::string& id, std::string_view prefix) {
  for (size_t at = id.find(prefix); at != std::string::npos; at = id.find(prefix, at + 1)) {
    const size_t digits = at + prefix.size();
    const size_t end = digits + kUsbIdDigits;
    if (at > 0 && is_alnum(id[at - 1])) continue;
    if (end > id.size() || (end < id.size() && is_alnum(id[end]))) continue;
    uint16_t value = 0;
    const auto [stop, ec] = std::from_chars(id.data() + digits, id.data() + end, value, 16);
    if (ec == std::errc() && stop == id.data() + end) return value;
  }
  return std::nullopt;
}

PortDriver driver_of_enumerator(const std::string& enumerator) {
  return lower(enumerator) == kFtdiEnumerator ? PortDriver::kFtdi : PortDriver::kOther;
}

void port_table_scan_devices(PortTable* table, const std::string& registry_root) {
  const Key root = open_root(registry_root);
  if (!root) return;
  std::set<int> present;
  for (const std::string& port : Key(root.get(), kSerialCommKey).texts()) {
    if (const int number = number_after_com(port)) present.insert(number);
  }
  if (present.empty()) return;

  const Key devices(root.get(), kEnumKey);
  for (const std::string& enumerator : devices.subkeys()) {
    const Key bus(devices.get(), enumerator);
    for (const std::string& device : bus.subkeys()) {
      const Key device_key(bus.get(), device);
      for (const std::string& instance : device_key.subkeys()) {
        const Key instance_key(device_key.get(), instance);
        const int number = port_of_device(instance_key);
        if (number == 0 || present.count(number) == 0) continue;
        const UsbIds ids = usb_ids_of_device_id(device);
        port_table_record(table, number,
                          {driver_of_enumerator(enumerator), ids.vendor_id, ids.product_id,
                           "COM" + std::to_string(number)});
      }
    }
  }
}

}  // namespace

UsbIds usb_ids_of_device_id(std::string_view device_id) {
  const std::string id = lower(device_id);
  return {usb_id_token(id, "vid_").value_or(0), usb_id_token(id, "pid_").value_or(0)};
}

PortTable* port_table_create(int capacity, const std::string& registry_root) {
  PortTable* table = port_table_alloc(capacity);
  if (table) port_table_scan_devices(table, registry_root);
  return table;
}

}  // namespace qv

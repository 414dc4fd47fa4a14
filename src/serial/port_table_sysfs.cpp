// Stick port discovery from sysfs.
//
// The layout read here, for a USB serial converter:
//   class/tty/ttyUSB0                  -> ../../devices/.../1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
//   class/tty/ttyUSB0/device           -> ../../../ttyUSB0  (the usb-serial port, or for
//                                         cdc_acm the USB interface itself)
//   <device>/driver                    -> .../drivers/ftdi_sio  (the driver family)
//   .../1-1/idVendor, idProduct        the USB device: the first ancestor holding both files
// A tty without a device link is virtual (tty0, console, ptys); one whose device has no USB
// ancestor is a built-in UART (ttyS0) or similar. Neither can be the stick.
//
// The port number is the tty name's trailing number, so ttyACM0, ttyUSB0 and ttyXRUSB0 all
// share number 0. The names are walked in sorted order, which makes the table the same on
// every run; which device an entry keeps is port_table_record's rule (the stick wins).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "serial/port_table.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

// More digits than this cannot be a port number below any sensible capacity.
constexpr size_t kMaxPortDigits = 9;

// The number at the end of a tty name, or -1 when it has none.
int port_of_tty_name(const std::string& name) {
  size_t first = name.size();
  while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1]))) --first;
  const size_t digits = name.size() - first;
  if (digits == 0 || digits > kMaxPortDigits) return -1;
  return std::stoi(name.substr(first));
}

// FTDI's usb-serial driver, the one the stick needs.
constexpr std::string_view kFtdiDriverName = "ftdi_sio";

// A USB id file ("0403\n", upper case on some kernels) as a number; none when it does not
// hold one to four hex digits.
std::optional<uint16_t> read_usb_id(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !(in >> text) || text.empty() || text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, 16);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The family of the driver the tty's device is bound to; a device without one is kOther.
PortDriver driver_of(const fs::path& device) {
  std::error_code ec;
  const fs::path driver_link = fs::read_symlink(device / "driver", ec);
  return !ec && driver_link.filename().string() == kFtdiDriverName ? PortDriver::kFtdi
                                                                   : PortDriver::kOther;
}

// The first directory from `start` upwards, not above `top`, that holds idVendor and idProduct.
bool find_usb_ancestor(const fs::path& start, const fs::path& top, fs::path* usb_dir) {
  std::error_code ec;
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "idVendor", ec) && fs::is_regular_file(dir / "idProduct", ec)) {
      *usb_dir = dir;
      return true;
    }
    if (dir == top || dir == dir.parent_path()) break;
  }
  return false;
}

// What the tty's device says about the USB converter behind it, the path left to the caller.
// False for a tty that is not on USB (or whose ids cannot be read).
bool usb_serial_device_of(const fs::path& tty_dir, const fs::path& sysfs_top, PortDevice* out) {
  std::error_code ec;
  const fs::path device = fs::canonical(tty_dir / "device", ec);
  if (ec) return false;
  fs::path usb_dir;
  if (!find_usb_ancestor(device, sysfs_top, &usb_dir)) return false;
  const std::optional<uint16_t> vendor = read_usb_id(usb_dir / "idVendor");
  const std::optional<uint16_t> product = read_usb_id(usb_dir / "idProduct");
  if (!vendor || !product) return false;
  out->driver = driver_of(device);
  out->vendor_id = *vendor;
  out->product_id = *product;
  return true;
}

void port_table_scan_devices(PortTable* table, const std::string& sysfs_root,
                             const std::string& dev_root) {
  std::error_code ec;
  const fs::path class_dir = fs::path(sysfs_root) / "class" / "tty";
  std::vector<std::string> names;
  for (fs::directory_iterator it(class_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());

  const fs::path sysfs_top = fs::canonical(sysfs_root, ec);
  if (ec) return;
  for (const std::string& name : names) {
    const int number = port_of_tty_name(name);
    if (number < 0 || number >= static_cast<int>(table->entries.size())) continue;
    PortDevice device;
    if (!usb_serial_device_of(class_dir / name, sysfs_top, &device)) continue;
    device.path = (fs::path(dev_root) / name).string();
    port_table_record(table, number, device);
  }
}

// Names the entry whose device the stable link leads to by that link. Nothing happens when
// the link is missing or leads elsewhere (a stale link after the stick went).
void prefer_stable_link(PortTable* table, const std::string& dev_root) {
  std::error_code ec;
  const fs::path link = fs::path(dev_root) / kStickLinkName;
  if (!fs::is_symlink(link, ec)) return;
  const fs::path target = fs::canonical(link, ec);
  if (ec) return;
  for (PortEntry& e : table->entries) {
    if (e.seen_count == 0 || e.device.path.empty()) continue;
    if (fs::equivalent(e.device.path, target, ec)) e.device.path = link.string();
  }
}

}  // namespace

PortTable* port_table_create(int capacity, const std::string& sysfs_root,
                             const std::string& dev_root) {
  PortTable* table = port_table_alloc(capacity);
  if (!table) return nullptr;
  port_table_scan_devices(table, sysfs_root, dev_root);
  prefer_stable_link(table, dev_root);
  return table;
}

}  // namespace qv

// Stick port discovery: which serial devices are present, by port number, and what each is:
// the driver family serving it, its USB vendor and product, and the port to open.
//
// On Windows the table is built from the registry (port_table_registry.cpp): the present COM
// ports, and for each the device in the device tree whose port name it is. The driver family
// is the device's enumerator (FTDIBUS for FTDI's driver), the USB ids come from the
// "VID_0403+PID_6015+<serial>" tokens of its device id, the port is "COMn".
//
// On Linux the table is built from sysfs (port_table_sysfs.cpp): every /sys/class/tty/<name>
// whose device is a USB serial converter. The port number is the trailing number of the tty
// name (ttyUSB0 -> 0); the driver is the usb-serial port's (ftdi_sio for FTDI's), the ids are
// the USB device's idVendor and idProduct, the port is the device node.
//
// Whichever reader filled it, device_is_stick() is the one test for the stick.
//
// ttys of different driver families can share a trailing number (ttyUSB0, ttyACM0,
// ttyXRUSB0). All of them count in the entry's seen_count; the device kept is the last one
// recorded, except that the stick is never replaced by a device that is not the stick, so
// another device cannot hide it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The stable name the udev rule (60-qorvemo.rules) gives the stick: /dev/qorvemo-stick.
inline constexpr const char* kStickLinkName = "qorvemo-stick";

// The driver family serving a port's device. Discovery tells apart only FTDI's own driver,
// which the stick needs: ftdi_sio on Linux, FTDI's bus driver (the FTDIBUS enumerator) on
// Windows.
enum class PortDriver : uint8_t { kOther, kFtdi };

// What a reader found out about one device.
struct PortDevice {
  PortDriver driver = PortDriver::kOther;
  uint16_t vendor_id = 0;  // USB ids; 0 when the device is not on USB
  uint16_t product_id = 0;
  std::string path;  // the port to open: /dev/ttyUSB0, or COM7 on Windows

  bool operator==(const PortDevice&) const = default;
};

// The stick: FTDI's vendor id and the product id of its FT-X chips, on FTDI's driver. The same
// ids on another driver (usbserial_generic bound by hand, say) are not the stick: that driver
// does not set the baud rate or the RTS/CTS handshake the link runs on.
inline constexpr PortDriver kStickDriver = PortDriver::kFtdi;
inline constexpr uint16_t kStickVendorId = 0x0403;
inline constexpr uint16_t kStickProductId = 0x6015;

// True when the device is the stick: its driver family and both USB ids are the stick's.
// Start-up picks its candidates with this test, and port_table_record keeps the stick with it.
bool device_is_stick(const PortDevice& device);

struct PortEntry {
  int port_number = 0;     // the entry's index in the table, so that an entry tells it alone
  int32_t seen_count = 0;  // devices found with this number; 0 = no such port
  PortDevice device;       // the device kept for this number (see port_table_record)
};

struct PortTable {
  std::vector<PortEntry> entries;  // indexed by port number
};

#ifdef _WIN32
// The registry key below which Windows keeps the device tree (SYSTEM\CurrentControlSet\Enum)
// and the map of present serial ports (HARDWARE\DEVICEMAP\SERIALCOMM).
inline constexpr const char* kPortRegistryRoot = "HKEY_LOCAL_MACHINE";

// Builds the table with `capacity` entries from the registry below registry_root, a hive name
// (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) optionally followed by "\" and a key path (tests
// point it at a copy of the two keys below a key of their own). Returns null when it cannot be
// allocated.
PortTable* port_table_create(int capacity, const std::string& registry_root = kPortRegistryRoot);

struct UsbIds {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;

  bool operator==(const UsbIds&) const = default;
};
// The USB ids a Windows device id names in its "VID_xxxx" and "PID_xxxx" tokens
// ("VID_0403+PID_6015+A1B2C3D4A" below FTDIBUS, "VID_10C4&PID_EA60" below USB, also within a
// whole instance id or interface path), in whichever case Windows spells them. A token stands
// alone between separators and holds exactly four hex digits; an id without a well-formed
// token stays 0.
UsbIds usb_ids_of_device_id(std::string_view device_id);
#else
// Builds the table with `capacity` entries from the sysfs tree below sysfs_root
// (normally "/sys"; tests point it at a fixture tree) and the device directory dev_root
// (normally "/dev"). Returns null when it cannot be allocated.
// When dev_root holds the stick's stable link (kStickLinkName) and it leads to a device of the
// table, that entry's device path is the link: the name stays right when the stick comes back
// as another ttyUSB, and start-up prefers it among several sticks.
PortTable* port_table_create(int capacity, const std::string& sysfs_root = "/sys",
                             const std::string& dev_root = "/dev");
#endif
void port_table_free(PortTable* table);
// An empty table of `capacity` entries, each numbered, or null when it cannot be allocated
// (for the scans).
PortTable* port_table_alloc(int capacity);

// Owns a table from port_table_create and frees it with port_table_free when it goes.
struct PortTableFreer {
  void operator()(PortTable* table) const { port_table_free(table); }
};
using PortTableHolder = std::unique_ptr<PortTable, PortTableFreer>;

// Records one device under a port number; ignored when the number is outside the table.
// Counts it, and keeps it unless the entry holds the stick and this device is not it.
void port_table_record(PortTable* table, int port_number, const PortDevice& device);

}  // namespace qv

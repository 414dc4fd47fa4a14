// Stick port discovery: which serial devices are present, by port number, and the text that
// names their bus, USB vendor and product.
//
// On Windows the table is built from the registry (port_table_registry.cpp): the present COM
// ports, and for each the device in the device tree whose port name it is. The interface path
// is the one Windows gives the device's COM-port interface
// ("\\?\ftdibus#vid_0403+pid_6015+<serial>#0000#{86e0d1e0-...}"), the device path "COMn".
//
// On Linux the table is built from sysfs (port_table_sysfs.cpp): every /sys/class/tty/<name>
// whose device is a USB serial converter. The port number is the trailing number of the tty
// name (ttyUSB0 -> 0); the interface path names the device node, the driver (ftdi_sio becomes
// "ftdibus") and the USB identifiers in the form "vid_0403" / "pid_6015", so that start-up can
// test it for the stick exactly as it tests a Windows device interface path.
//
// ttys of different driver families can share a trailing number (ttyUSB0, ttyACM0,
// ttyXRUSB0). All of them count in the entry's seen_count; the path kept is the last one
// recorded, except that the stick's own path is never replaced by one that is not the stick,
// so another device cannot hide it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

inline constexpr size_t kMaxInterfacePathLength = 127;
// The stable name the udev rule (60-qorvemo.rules) gives the stick: /dev/qorvemo-stick.
inline constexpr const char* kStickLinkName = "qorvemo-stick";

struct PortEntry {
  int32_t seen_count = 0;
  std::string interface_path;  // at most 127 characters
  std::string device_path;     // the port to open: /dev/ttyUSB0, or COM7 on Windows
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
#else
// Builds the table with `capacity` entries from the sysfs tree below sysfs_root
// (normally "/sys"; tests point it at a fixture tree) and the device directory dev_root
// (normally "/dev"). Returns null when it cannot be allocated.
// When dev_root holds the stick's stable link (kStickLinkName) and it leads to a device of the
// table, that entry's device_path is the link: the name stays right when the stick comes back
// as another ttyUSB, and start-up prefers it among several sticks.
PortTable* port_table_create(int capacity, const std::string& sysfs_root = "/sys",
                             const std::string& dev_root = "/dev");
#endif
void port_table_free(PortTable* table);
// An empty table of `capacity` entries, or null when it cannot be allocated (for the scans).
PortTable* port_table_alloc(int capacity);

// Owns a table from port_table_create and frees it with port_table_free when it goes.
struct PortTableFreer {
  void operator()(PortTable* table) const { port_table_free(table); }
};
using PortTableHolder = std::unique_ptr<PortTable, PortTableFreer>;

// Records one device under a port number; ignored when the number is outside the table.
// Counts it, and keeps its paths unless the entry holds the stick and this device is not it.
void port_table_record(PortTable* table, int port_number, const std::string& interface_path,
                       const std::string& device_path);

// True when an interface path names the stick: "ftdibus", "vid_0403" and "pid_6015", in
// exactly these spellings. Start-up picks its candidates with this test too.
bool interface_path_names_stick(const std::string& interface_path);

}  // namespace qv

// Stick port discovery from the registry. Each case builds its own copy of the two keys the
// scan reads (the present ports and the device tree) below a key of this test in the current
// user's hive, and points the scan at it.
#include <gtest/gtest.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "serial/port_table.h"

namespace qv {
namespace {

const std::string kTestKey =
    "Software\\qorvemo-test-port-table-" + std::to_string(GetCurrentProcessId());
const std::string kStickPath7 =
    "\\\\?\\ftdibus#vid_0403+pid_6015+a1b2c3d4a#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

void set_text(const std::string& key, const char* name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS)
      << key;
  EXPECT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// One device in the device tree: Enum\<id>, with its port name and friendly name when given.
struct Device {
  std::string id;  // enumerator\device id\instance
  std::string port_name;
  std::string friendly_name;
};

// A copy of the keys below the test key: the present ports and the devices.
class Registry {
 public:
  explicit Registry(const std::string& name) : root_(kTestKey + "\\" + name) {}
  ~Registry() { RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str()); }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void add(const std::vector<std::string>& present, const std::vector<Device>& devices) {
    int n = 0;
    for (const std::string& port : present) {
      set_text(root_ + "\\HARDWARE\\DEVICEMAP\\SERIALCOMM",
               ("\\Device\\VCP" + std::to_string(n++)).c_str(), port);
    }
    for (const Device& d : devices) {
      const std::string key = root_ + "\\SYSTEM\\CurrentControlSet\\Enum\\" + d.id;
      set_text(key, "DeviceDesc", "USB Serial Port");
      if (!d.friendly_name.empty()) set_text(key, "FriendlyName", d.friendly_name);
      if (!d.port_name.empty()) set_text(key + "\\Device Parameters", "PortName", d.port_name);
    }
  }
  std::string root() const { return "HKEY_CURRENT_USER\\" + root_; }

 private:
  std::string root_;
};

struct Seen {
  int port;
  int count;
  std::string interface_path;
};

TEST(PortTableRegistry, RecordsThePresentPortsUnderTheirNumbers) {
  const std::string ftdi7 = "FTDIBUS\\VID_0403+PID_6015+A1B2C3D4A\\0000";
  const std::string ftdi12 = "FTDIBUS\\VID_0403+PID_6015+FT99ZZ01A\\0000";
  const std::string stick12 =
      "\\\\?\\ftdibus#vid_0403+pid_6015+ft99zz01a#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  const std::string cp210x = "USB\\VID_10C4&PID_EA60\\0001";
  const std::string cp210x_path =
      "\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  const std::string uart = "ACPI\\PNP0501\\0";
  const std::string uart_path = "\\\\?\\acpi#pnp0501#0#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<Device> devices;
    int capacity;
    std::vector<Seen> expected;  // every entry with a non-zero count
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, 80, {}},
      {"no stick: a built-in port and another converter",
       {"COM1", "COM5"},
       {{uart, "COM1", "Communications Port (COM1)"}, {cp210x, "COM5", "CP210x (COM5)"}},
       80,
       {{1, 1, uart_path}, {5, 1, cp210x_path}}},
      {"one stick: the port name wins over the friendly name",
       {"COM7"},
       {{ftdi7, "COM7", "USB Serial Port (COM9)"}},
       80,
       {{7, 1, kStickPath7}}},
      {"two sticks",
       {"COM12", "COM7"},
       {{ftdi7, "COM7", ""}, {ftdi12, "COM12", ""}},
       80,
       {{7, 1, kStickPath7}, {12, 1, stick12}}},
      {"no port name: the friendly name's number",
       {"COM12"},
       {{ftdi12, "", "USB Serial Port (COM12)"}},
       80,
       {{12, 1, stick12}}},
      {"a port name without a number falls back to the friendly name",
       {"COM12"},
       {{ftdi12, "COMx", "USB Serial Port (COM12)"}},
       80,
       {{12, 1, stick12}}},
      {"neither name gives a number", {"COM3"}, {{ftdi7, "", "USB Serial Port"}}, 80, {}},
      {"a device that is not plugged in", {"COM1"}, {{ftdi7, "COM7", ""}}, 80, {}},
      {"port number at or above the capacity",
       {"COM85", "COM80", "COM79"},
       {{ftdi7, "COM85", ""}, {ftdi12, "COM80", ""}, {cp210x, "COM79", ""}},
       80,
       {{79, 1, cp210x_path}}},
      {"two devices with one number: counted twice, the stick's path kept",
       {"COM7"},
       {{ftdi7, "COM7", ""}, {cp210x, "COM7", ""}},
       80,
       {{7, 2, kStickPath7}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry reg("case" + std::to_string(n++));
    reg.add(c.present, c.devices);
    const PortTableHolder table(port_table_create(c.capacity, reg.root()));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->entries.size(), static_cast<size_t>(c.capacity));
    std::vector<Seen> seen;
    for (size_t i = 0; i < table->entries.size(); ++i) {
      const PortEntry& e = table->entries[i];
      if (e.seen_count == 0) continue;
      seen.push_back({static_cast<int>(i), e.seen_count, e.interface_path});
      EXPECT_EQ(e.device_path, "COM" + std::to_string(i));
    }
    ASSERT_EQ(seen.size(), c.expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].port, c.expected[i].port);
      EXPECT_EQ(seen[i].count, c.expected[i].count);
      EXPECT_EQ(seen[i].interface_path, c.expected[i].interface_path);
    }
  }
  RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey.c_str());
}

TEST(PortTableRegistry, TheStickIsFoundByItsInterfacePath) {
  EXPECT_TRUE(interface_path_names_stick(kStickPath7));
  EXPECT_FALSE(interface_path_names_stick(
      "\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"));
  // Another FTDI product on the FTDI bus is not the stick.
  EXPECT_FALSE(interface_path_names_stick(
      "\\\\?\\ftdibus#vid_0403+pid_6001+a1#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"));
}

TEST(PortTableRegistry, AnUnusableRootGivesAnEmptyTable) {
  for (const std::string root : {"HKEY_NOWHERE\\x", "HKEY_CURRENT_USER\\Software\\qorvemo-none"}) {
    SCOPED_TRACE(root);
    const PortTableHolder table(port_table_create(80, root));
    ASSERT_NE(table, nullptr);
    for (const PortEntry& e : table->entries) EXPECT_EQ(e.seen_count, 0);
  }
}

}  // namespace
}  // namespace qv

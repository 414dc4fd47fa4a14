// Stick port discovery from the registry. Each case builds its own copy of the two keys the
// scan reads (the present ports and the device tree) below a key of this test in the current
// user's hive, and points the scan at it.
#include <gtest/gtest.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial/port_table.h"

namespace qv {

// Failures name the device and the ids, not their bytes.
void PrintTo(const PortDevice& d, std::ostream* os) {
  *os << (d.driver == PortDriver::kFtdi ? "ftdi " : "other ") << std::hex << d.vendor_id << ":"
      << d.product_id << std::dec << " " << d.path;
}
// GoogleTest finds this by argument-dependent lookup, so it belongs in the namespace of UsbIds and
// would not be found inside the unnamed namespace below. Hex is printed without padding, so 0x0403
// shows as 403; the stream is set back to decimal for whatever is printed next.
void PrintTo(const UsbIds& ids, std::ostream* os) {
  *os << std::hex << ids.vendor_id << ":" << ids.product_id << std::dec;
}

namespace {

// The process id keeps two runs at the same time, under one user, from writing to or deleting each
// other's keys.
const std::string kTestKey =
    "Software\\qorvemo-test-port-table-" + std::to_string(GetCurrentProcessId());

// Writes one string value under the current user's hive. RegCreateKeyExA creates missing parent
// keys and opens a key that already exists, so callers can add values to the same key in any
// order. The ASSERT needs a void function and leaves only this helper: the calling test runs on,
// marked as failed.
void set_text(const std::string& key, const char* name, const std::string& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS)
      << key;
  // The size of a REG_SZ value includes the terminating null, so "COM7" is stored as 5 bytes.
  // EXPECT rather than ASSERT, because a failed write must still reach the close below.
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
  // Creates nothing by itself: a case that adds no ports and no devices leaves the scan with a
  // root that does not exist.
  explicit Registry(const std::string& name) : root_(kTestKey + "\\" + name) {}
  // Removes this case's subtree only; the shared parent key stays until the end of the test.
  ~Registry() { RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str()); }
  // A copy would share the root, and the first of the two to be destroyed would delete the keys
  // under the other.
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  void add(const std::vector<std::string>& present, const std::vector<Device>& devices) {
    // Numbers the value names VCP0, VCP1 and so on, since two ports under one name would overwrite
    // each other. It starts again at 0 with each call, so a Registry takes all its present ports
    // in one call.
    int n = 0;
    for (const std::string& port : present) {
      set_text(root_ + "\\HARDWARE\\DEVICEMAP\\SERIALCOMM",
               ("\\Device\\VCP" + std::to_string(n++)).c_str(), port);
    }
    for (const Device& d : devices) {
      const std::string key = root_ + "\\SYSTEM\\CurrentControlSet\\Enum\\" + d.id;
      // Written for every device, so its key exists even when both names are empty.
      set_text(key, "DeviceDesc", "USB Serial Port");
      if (!d.friendly_name.empty()) set_text(key, "FriendlyName", d.friendly_name);
      // The port name lives one key below the device, unlike the friendly name. With an empty port
      // name the "Device Parameters" key is not created either.
      if (!d.port_name.empty()) set_text(key + "\\Device Parameters", "PortName", d.port_name);
    }
  }
  // The scan takes the hive as part of the path, while the registry calls here take it as a
  // handle, so root_ is kept without it.
  std::string root() const { return "HKEY_CURRENT_USER\\" + root_; }

 private:
  std::string root_;
};

// A table entry reduced to what the cases compare: its index, how many devices claimed that
// number, and the device kept.
struct Seen {
  int port;
  int count;
  PortDevice device;
};

// The devices recorded, spelled out rather than taken from the constants under test.
PortDevice stick(int port) {
  return {PortDriver::kFtdi, 0x0403, 0x6015, "COM" + std::to_string(port)};
}
PortDevice device(PortDriver driver, uint16_t vendor, uint16_t product, int port) {
  return {driver, vendor, product, "COM" + std::to_string(port)};
}

TEST(PortTableRegistry, RecordsThePresentPortsUnderTheirNumbers) {
  const std::string ftdi7 = "FTDIBUS\\VID_0403+PID_6015+A1B2C3D4A\\0000";
  const std::string ftdi12 = "FTDIBUS\\VID_0403+PID_6015+FT99ZZ01A\\0000";
  const std::string cp210x = "USB\\VID_10C4&PID_EA60\\0001";
  // Carries no VID or PID token, so the port is expected with both ids 0.
  const std::string uart = "ACPI\\PNP0501\\0";
  // Near the stick: another FTDI product, another vendor's 6015 on FTDI's driver, the stick's
  // ids below USB (a driver other than FTDI's), and the stick spelled in lower case.
  const std::string ftdi_product = "FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000";
  const std::string other_vendor = "FTDIBUS\\VID_1A86+PID_6015+B00001A\\0000";
  const std::string usb_ids = "USB\\VID_0403&PID_6015\\DA00XYZ1";
  const std::string lower_stick = "ftdibus\\vid_0403+pid_6015+a1b2c3d4a\\0000";
  const PortDriver ftdi = PortDriver::kFtdi;
  const PortDriver other = PortDriver::kOther;
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<Device> devices;
    int capacity;
    // In ascending port order, because the table is walked from index 0: the "two sticks" case
    // presents COM12 first but expects 7 before 12.
    std::vector<Seen> expected;  // every entry with a non-zero count
  };
  // A device is recorded only if its number is also among the present ports: with COM1 present and
  // a device claiming COM7, the table stays empty. Capacity 80 means indices 0 to 79, so of COM85,
  // COM80 and COM79 only the last is kept. Two devices claiming COM7 count twice although the port
  // is listed once.
  const Case cases[] = {
      {"nothing at all", {}, {}, 80, {}},
      {"no stick: a built-in port and another converter",
       {"COM1", "COM5"},
       {{uart, "COM1", "Communications Port (COM1)"}, {cp210x, "COM5", "CP210x (COM5)"}},
       80,
       {{1, 1, device(other, 0, 0, 1)}, {5, 1, device(other, 0x10c4, 0xea60, 5)}}},
      {"one stick: the port name wins over the friendly name",
       {"COM7"},
       {{ftdi7, "COM7", "USB Serial Port (COM9)"}},
       80,
       {{7, 1, stick(7)}}},
      {"two sticks",
       {"COM12", "COM7"},
       {{ftdi7, "COM7", ""}, {ftdi12, "COM12", ""}},
       80,
       {{7, 1, stick(7)}, {12, 1, stick(12)}}},
      {"no port name: the friendly name's number",
       {"COM12"},
       {{ftdi12, "", "USB Serial Port (COM12)"}},
       80,
       {{12, 1, stick(12)}}},
      {"a port name without a number falls back to the friendly name",
       {"COM12"},
       {{ftdi12, "COMx", "USB Serial Port (COM12)"}},
       80,
       {{12, 1, stick(12)}}},
      {"neither name gives a number", {"COM3"}, {{ftdi7, "", "USB Serial Port"}}, 80, {}},
      {"a device that is not plugged in", {"COM1"}, {{ftdi7, "COM7", ""}}, 80, {}},
      {"port number at or above the capacity",
       {"COM85", "COM80", "COM79"},
       {{ftdi7, "COM85", ""}, {ftdi12, "COM80", ""}, {cp210x, "COM79", ""}},
       80,
       {{79, 1, device(other, 0x10c4, 0xea60, 79)}}},
      {"two devices with one number: counted twice, the stick kept",
       {"COM7"},
       {{ftdi7, "COM7", ""}, {cp210x, "COM7", ""}},
       80,
       {{7, 2, stick(7)}}},
      {"near the stick: each recorded as what it is",
       {"COM2", "COM3", "COM4", "COM6"},
       {{ftdi_product, "COM2", ""},
        {other_vendor, "COM3", ""},
        {usb_ids, "COM4", ""},
        {lower_stick, "COM6", ""}},
       80,
       {{2, 1, device(ftdi, 0x0403, 0x6001, 2)},
        {3, 1, device(ftdi, 0x1a86, 0x6015, 3)},
        {4, 1, device(other, 0x0403, 0x6015, 4)},
        {6, 1, stick(6)}}},
      {"the stick's ids on another driver do not hide the stick",
       {"COM7"},
       {{ftdi7, "COM7", ""}, {usb_ids, "COM7", ""}},
       80,
       {{7, 2, stick(7)}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A root of its own for each case, deleted at the end of the iteration, so no device carries
    // over into the next case. It has to outlive the scan below.
    Registry reg("case" + std::to_string(n++));
    reg.add(c.present, c.devices);
    const PortTableHolder table(port_table_create(c.capacity, reg.root()));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->entries.size(), static_cast<size_t>(c.capacity));
    std::vector<Seen> seen;
    for (size_t i = 0; i < table->entries.size(); ++i) {
      const PortEntry& e = table->entries[i];
      if (e.seen_count == 0) continue;
      seen.push_back({static_cast<int>(i), e.seen_count, e.device});
      EXPECT_EQ(e.port_number, static_cast<int>(i));
    }
    // Stops here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(seen.size(), c.expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].port, c.expected[i].port);
      EXPECT_EQ(seen[i].count, c.expected[i].count);
      EXPECT_EQ(seen[i].device, c.expected[i].device);
    }
  }
  // The cases have removed their own subtrees by now; this takes away the parent key they shared.
  RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey.c_str());
}

// Windows writes the ids in upper case in the device tree and in lower case in interface
// paths; a token counts only whole: "VID_" or "PID_" and four hex digits between separators.
TEST(PortTableRegistry, UsbIdsOfADeviceId) {
  // The interface form of a device path separates its parts with # where the device tree uses a
  // backslash.
  const std::string stick_interface =
      "\\\\?\\ftdibus#vid_0403+pid_6015+a1b2c3d4a#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  const std::string cp210x_interface =
      "\\\\?\\usb#vid_10c4&pid_ea60#0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
  struct Case {
    // Two rows point into the strings above, which must therefore live as long as the table.
    const char* id;
    // An id that cannot be read is 0 and leaves the other one intact: "VID_04031&PID_6015" has
    // five digits after VID_ and gives {0, 0x6015}. The order of the tokens does not matter, and
    // of two PID tokens the first counts.
    UsbIds ids;
  };
  // clang-format off
  const Case cases[] = {
      {"VID_0403+PID_6015+A1B2C3D4A",                          {0x0403, 0x6015}},
      {"vid_0403+pid_6015+a1b2c3d4a",                          {0x0403, 0x6015}},
      {"Vid_0403&Pid_6015",                                    {0x0403, 0x6015}},
      {"VID_10C4&PID_EA60",                                    {0x10c4, 0xea60}},
      {"VID_10c4&PID_eA60",                                    {0x10c4, 0xea60}},
      {"VID_0403+PID_6001+A5XK3RJTA",                          {0x0403, 0x6001}},
      {"FTDIBUS\\VID_0403+PID_6015+A1B2C3D4A\\0000",           {0x0403, 0x6015}},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6015",                   {0x0403, 0x6015}},
      {"USB\\VID_0403&PID_6015&MI_00",                         {0x0403, 0x6015}},
      {stick_interface.c_str(),                                {0x0403, 0x6015}},
      {cp210x_interface.c_str(),                               {0x10c4, 0xea60}},
      {"PID_6015&VID_0403",                                    {0x0403, 0x6015}},
      {"VID_0403+PID_6015+PID_6001",                           {0x0403, 0x6015}},
      {"PNP0501",                                              {0, 0}},
      {"",                                                     {0, 0}},
      {"PID_6015",                                             {0, 0x6015}},
      {"VID_040&PID_6015",                                     {0, 0x6015}},
      {"VID_04031&PID_6015",                                   {0, 0x6015}},
      {"VID_04G3&PID_6015",                                    {0, 0x6015}},
      {"VID_0x40&PID_6015",                                    {0, 0x6015}},
      {"XVID_0403&PID_6015",                                   {0, 0x6015}},
      {"VID_0403&PID_6015X",                                   {0x0403, 0}},
      {"VID_0403&PID_",                                        {0x0403, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(usb_ids_of_device_id(c.id), c.ids);
  }
}

// Two ways to have nothing to read: a hive name that does not exist, and a key missing from a real
// hive. Both must give a table with no device counted, not a null pointer.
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

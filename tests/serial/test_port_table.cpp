// Stick port discovery over sysfs fixture trees (tests/fixtures/sysfs, built by
// make_fixtures.py with the relative symlinks a real /sys has).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "serial/port_table.h"

namespace qv {

// Failures name the device, not its bytes.
void PrintTo(const PortDevice& d, std::ostream* os) {
  *os << (d.driver == PortDriver::kFtdi ? "ftdi " : "other ") << std::hex << d.vendor_id << ":"
      << d.product_id << std::dec << " " << d.path;
}

namespace {

const std::string kFixtures = QV_SYSFS_FIXTURES;

using Table = PortTableHolder;

Table scan(const std::string& tree, int capacity = 80, const std::string& dev = "/dev") {
  return Table(port_table_create(capacity, kFixtures + "/" + tree, dev));
}

// The devices of the fixture trees, spelled out rather than taken from the constants under test.
PortDevice stick(const std::string& path) { return {PortDriver::kFtdi, 0x0403, 0x6015, path}; }
PortDevice other(uint16_t vendor, uint16_t product, const std::string& path) {
  return {PortDriver::kOther, vendor, product, path};
}

bool is_stick(const PortEntry& e) { return e.seen_count > 0 && device_is_stick(e.device); }

int entries_seen(const PortTable& t) {
  int n = 0;
  for (const auto& e : t.entries) n += e.seen_count > 0;
  return n;
}

TEST(PortTable, FindsOneFtdiStickAndSkipsUartsAndVirtualTtys) {
  const Table t = scan("one_ftdi");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->entries.size(), 80u);
  const PortEntry& e = t->entries[0];
  EXPECT_EQ(e.port_number, 0);
  EXPECT_EQ(e.seen_count, 1);
  EXPECT_EQ(e.device, stick("/dev/ttyUSB0"));
  EXPECT_TRUE(is_stick(e));
  // ttyS0 (platform UART) would also be number 0; tty0 and console have no device.
  EXPECT_EQ(entries_seen(*t), 1);
}

TEST(PortTable, TwoSticksAndANumberSharedWithAModem) {
  const Table t = scan("two_sticks", 80, "/tmp/devroot");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(is_stick(t->entries[1]));
  EXPECT_EQ(t->entries[1].seen_count, 1);
  EXPECT_EQ(t->entries[1].device, stick("/tmp/devroot/ttyUSB1"));
  // ttyACM0 and ttyUSB0 both claim 0: counted twice, the converter kept.
  EXPECT_EQ(t->entries[0].seen_count, 2);
  EXPECT_TRUE(is_stick(t->entries[0]));
  EXPECT_EQ(t->entries[0].device, stick("/tmp/devroot/ttyUSB0"));
  EXPECT_EQ(entries_seen(*t), 2);
}

// The udev rule's /dev/qorvemo-stick names the stick it leads to; a link that leads nowhere
// or to a device outside the table changes nothing.
TEST(PortTable, TheStableLinkNamesTheStickItLeadsTo) {
  const std::filesystem::path dev =
      std::filesystem::temp_directory_path() / ("qv-dev-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dev);
  for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyS0"}) std::ofstream(dev / node).put('\n');
  const std::string link = (dev / "qorvemo-stick").string();
  const struct {
    const char* target;  // null: no link
    std::string port0, port1;
  } cases[] = {
      {nullptr, dev / "ttyUSB0", dev / "ttyUSB1"}, {"ttyUSB1", dev / "ttyUSB0", link},
      {"ttyUSB0", link, dev / "ttyUSB1"},          {"ttyS0", dev / "ttyUSB0", dev / "ttyUSB1"},
      {"gone", dev / "ttyUSB0", dev / "ttyUSB1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target ? c.target : "no link");
    std::filesystem::remove(link);
    if (c.target) std::filesystem::create_symlink(c.target, link);
    const Table t = scan("two_sticks", 80, dev.string());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entries[0].device.path, c.port0);
    EXPECT_EQ(t->entries[1].device.path, c.port1);
    EXPECT_TRUE(is_stick(t->entries[1]));
  }
  std::filesystem::remove_all(dev);
}

// A tty of another driver family with the stick's trailing number, walked after the stick
// (ttyXRUSB0 after ttyUSB0), must not hide it; between two ttys that are not the stick the
// last one stays.
TEST(PortTable, ATtyOfAnotherFamilyWithTheSameNumberDoesNotHideTheStick) {
  const Table t = scan("shared_number");
  ASSERT_NE(t, nullptr);
  const PortEntry& zero = t->entries[0];
  EXPECT_EQ(zero.seen_count, 3);
  EXPECT_TRUE(is_stick(zero));
  EXPECT_EQ(zero.device, stick("/dev/ttyUSB0"));
  const PortEntry& one = t->entries[1];
  EXPECT_EQ(one.seen_count, 2);
  EXPECT_EQ(one.device, other(0x04e2, 0x1410, "/dev/ttyXRUSB1"));
  EXPECT_EQ(entries_seen(*t), 2);
}

// Whatever the order the devices come in, a number shared with the stick keeps the stick; a
// device that shares only some of the stick's identity does not count as the stick.
TEST(PortTable, RecordKeepsTheStickAgainstOtherDevicesOfItsNumber) {
  const PortDevice the_stick = stick("/dev/ttyUSB0");
  const PortDevice stick2 = stick("/dev/other");
  const PortDevice modem = other(0x2341, 0x0043, "/dev/ttyACM0");
  const PortDevice exar = other(0x04e2, 0x1410, "/dev/ttyXRUSB0");
  const PortDevice ftdi_product = {PortDriver::kFtdi, 0x0403, 0x6001, "/dev/ttyUSB9"};
  const PortDevice other_vendor = {PortDriver::kFtdi, 0x1a86, 0x6015, "/dev/ttyUSB8"};
  const PortDevice other_driver = other(0x0403, 0x6015, "/dev/ttyUSB7");
  struct Case {
    const char* what;
    std::vector<PortDevice> recorded;
    PortDevice kept;
  };
  // clang-format off
  const Case cases[] = {
      {"another family after the stick",              {the_stick, exar},             the_stick},
      {"the stick after another family",              {modem, the_stick},            the_stick},
      {"the stick between two others",                {modem, the_stick, exar},      the_stick},
      {"no stick: the last one stays",                {modem, exar},                 exar},
      {"two sticks: the last one stays",              {the_stick, stick2},           stick2},
      {"another FTDI product after the stick",        {the_stick, ftdi_product},     the_stick},
      {"another vendor's 6015 after the stick",       {the_stick, other_vendor},     the_stick},
      {"the stick's ids on another driver after it",  {the_stick, other_driver},     the_stick},
      {"the stick after its ids on another driver",   {other_driver, the_stick},     the_stick},
      {"near misses only: the last one stays",        {ftdi_product, other_driver},  other_driver},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Table t = scan("no_such_tree", 1);
    for (const PortDevice& device : c.recorded) port_table_record(t.get(), 0, device);
    EXPECT_EQ(t->entries[0].seen_count, static_cast<int>(c.recorded.size()));
    EXPECT_EQ(t->entries[0].device, c.kept);
  }
}

// The stick is FTDI's driver with vendor 0403 and product 6015, all three; each alone, or the
// ids swapped, is another device.
TEST(PortTable, OnlyTheWholeIdentityIsTheStick) {
  struct Case {
    const char* what;
    PortDevice device;
    bool stick;
  };
  // clang-format off
  const Case cases[] = {
      {"the stick",                          {PortDriver::kFtdi,  0x0403, 0x6015, "/dev/ttyUSB0"}, true},
      {"the stick, any path",                {PortDriver::kFtdi,  0x0403, 0x6015, ""},             true},
      {"another FTDI product",               {PortDriver::kFtdi,  0x0403, 0x6001, "/dev/ttyUSB0"}, false},
      {"another vendor with product 6015",   {PortDriver::kFtdi,  0x1a86, 0x6015, "/dev/ttyUSB0"}, false},
      {"the stick's ids on another driver",  {PortDriver::kOther, 0x0403, 0x6015, "/dev/ttyUSB0"}, false},
      {"vendor and product swapped",         {PortDriver::kFtdi,  0x6015, 0x0403, "/dev/ttyUSB0"}, false},
      {"FTDI's driver without USB ids",      {PortDriver::kFtdi,  0,      0,      "/dev/ttyUSB0"}, false},
      {"nothing known",                      {},                                                   false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(device_is_stick(c.device), c.stick);
  }
}

// Close to the stick in sysfs: another FTDI product on ftdi_sio, and the stick's ids on
// usbserial_generic. Both are listed with what sysfs says of them; neither is the stick.
TEST(PortTable, NearMissesAreListedButAreNotTheStick) {
  const Table t = scan("near_misses");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries[3].seen_count, 1);
  EXPECT_EQ(t->entries[3].device, (PortDevice{PortDriver::kFtdi, 0x0403, 0x6001, "/dev/ttyUSB3"}));
  EXPECT_FALSE(is_stick(t->entries[3]));
  EXPECT_EQ(t->entries[4].seen_count, 1);
  EXPECT_EQ(t->entries[4].device, other(0x0403, 0x6015, "/dev/ttyUSB4"));
  EXPECT_FALSE(is_stick(t->entries[4]));
  EXPECT_EQ(entries_seen(*t), 2);
}

TEST(PortTable, OtherConvertersAreListedButAreNotTheStick) {
  const Table t = scan("mixed");
  ASSERT_NE(t, nullptr);
  const PortEntry& cp = t->entries[1];
  EXPECT_EQ(cp.seen_count, 1);
  // Upper-case ids in sysfs ("10C4") are the same numbers.
  EXPECT_EQ(cp.device, other(0x10c4, 0xea60, "/dev/ttyUSB1"));
  EXPECT_FALSE(is_stick(cp));
  // ttyS0 and ttyS3 have no USB ancestor; ttyUSB85 is beyond the table.
  EXPECT_EQ(t->entries[0].seen_count, 0);
  EXPECT_EQ(t->entries[3].seen_count, 0);
  EXPECT_EQ(entries_seen(*t), 1);

  // With room for it, the stick at 85 is found.
  const Table big = scan("mixed", 86);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->entries[85].device, stick("/dev/ttyUSB85"));
  EXPECT_EQ(big->entries[85].port_number, 85);
}

TEST(PortTable, NoTtyClassGivesAnEmptyTable) {
  const Table t = scan("no_such_tree");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries.size(), 80u);
  EXPECT_EQ(entries_seen(*t), 0);
  for (size_t i = 0; i < t->entries.size(); ++i) {
    EXPECT_EQ(t->entries[i].port_number, static_cast<int>(i));
    EXPECT_EQ(t->entries[i].device, PortDevice{});
  }

  const Table none = scan("one_ftdi", 0);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->entries.empty());
}

// The node to open is never cut, and a long one does not hide what the device is.
TEST(PortTable, ALongDevicePathIsKeptWhole) {
  const std::string long_dev = "/" + std::string(150, 'd');
  const Table t = scan("one_ftdi", 80, long_dev);
  ASSERT_NE(t, nullptr);
  const PortEntry& e = t->entries[0];
  EXPECT_TRUE(is_stick(e));
  EXPECT_EQ(e.device, stick(long_dev + "/ttyUSB0"));
}

TEST(PortTable, RecordIgnoresNumbersOutsideTheTable) {
  const Table t = scan("no_such_tree", 4);
  port_table_record(t.get(), -1, stick("/a"));
  port_table_record(t.get(), 4, stick("/b"));
  const PortDevice long_path = other(0x10c4, 0xea60, "/" + std::string(200, 'c'));
  port_table_record(t.get(), 3, long_path);
  port_table_record(nullptr, 0, stick("/d"));
  EXPECT_EQ(entries_seen(*t), 1);
  EXPECT_EQ(t->entries[3].device, long_path);
  EXPECT_EQ(t->entries[3].port_number, 3);
  port_table_free(nullptr);
}

}  // namespace
}  // namespace qv

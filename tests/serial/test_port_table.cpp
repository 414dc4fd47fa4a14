// Stick port discovery over sysfs fixture trees (tests/fixtures/sysfs, built by
// make_fixtures.py with the relative symlinks a real /sys has).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_table.h"

namespace qv {
namespace {

const std::string kFixtures = QV_SYSFS_FIXTURES;

using Table = PortTableHolder;

Table scan(const std::string& tree, int capacity = 80, const std::string& dev = "/dev") {
  return Table(port_table_create(capacity, kFixtures + "/" + tree, dev));
}

bool is_stick(const PortEntry& e) {
  return e.seen_count > 0 && e.interface_path.find("ftdibus") != std::string::npos &&
         e.interface_path.find("vid_0403") != std::string::npos &&
         e.interface_path.find("pid_6015") != std::string::npos;
}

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
  EXPECT_EQ(e.seen_count, 1);
  EXPECT_EQ(e.interface_path, "usb#ftdibus#vid_0403&pid_6015#/dev/ttyUSB0");
  EXPECT_EQ(e.device_path, "/dev/ttyUSB0");
  EXPECT_TRUE(is_stick(e));
  // ttyS0 (platform UART) would also be number 0; tty0 and console have no device.
  EXPECT_EQ(entries_seen(*t), 1);
}

TEST(PortTable, TwoSticksAndANumberSharedWithAModem) {
  const Table t = scan("two_sticks", 80, "/tmp/devroot");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(is_stick(t->entries[1]));
  EXPECT_EQ(t->entries[1].seen_count, 1);
  EXPECT_EQ(t->entries[1].device_path, "/tmp/devroot/ttyUSB1");
  // ttyACM0 and ttyUSB0 both claim 0: counted twice, the converter's path kept.
  EXPECT_EQ(t->entries[0].seen_count, 2);
  EXPECT_TRUE(is_stick(t->entries[0]));
  EXPECT_EQ(t->entries[0].device_path, "/tmp/devroot/ttyUSB0");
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
    EXPECT_EQ(t->entries[0].device_path, c.port0);
    EXPECT_EQ(t->entries[1].device_path, c.port1);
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
  EXPECT_EQ(zero.interface_path, "usb#ftdibus#vid_0403&pid_6015#/dev/ttyUSB0");
  EXPECT_EQ(zero.device_path, "/dev/ttyUSB0");
  const PortEntry& one = t->entries[1];
  EXPECT_EQ(one.seen_count, 2);
  EXPECT_EQ(one.interface_path, "usb#xr_usb_serial_common#vid_04e2&pid_1410#/dev/ttyXRUSB1");
  EXPECT_EQ(entries_seen(*t), 2);
}

// Whatever the order the devices come in, a number shared with the stick keeps the stick.
TEST(PortTable, RecordKeepsTheStickAgainstOtherDevicesOfItsNumber) {
  const std::string stick = "usb#ftdibus#vid_0403&pid_6015#/dev/ttyUSB0";
  const std::string stick2 = "usb#ftdibus#vid_0403&pid_6015#/dev/other";
  const std::string modem = "usb#cdc_acm#vid_2341&pid_0043#/dev/ttyACM0";
  const std::string exar = "usb#xr_usb_serial_common#vid_04e2&pid_1410#/dev/ttyXRUSB0";
  struct Case {
    const char* what;
    std::vector<std::string> recorded;
    std::string kept;
  };
  const Case cases[] = {
      {"another family after the stick", {stick, exar}, stick},
      {"the stick after another family", {modem, stick}, stick},
      {"the stick between two others", {modem, stick, exar}, stick},
      {"no stick: the last one stays", {modem, exar}, exar},
      {"two sticks: the last one stays", {stick, stick2}, stick2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Table t = scan("no_such_tree", 1);
    for (const std::string& path : c.recorded)
      port_table_record(t.get(), 0, path, path.substr(path.rfind('#') + 1));
    EXPECT_EQ(t->entries[0].seen_count, static_cast<int>(c.recorded.size()));
    EXPECT_EQ(t->entries[0].interface_path, c.kept);
    EXPECT_EQ(t->entries[0].device_path, c.kept.substr(c.kept.rfind('#') + 1));
  }
}

TEST(PortTable, OtherConvertersAreListedButAreNotTheStick) {
  const Table t = scan("mixed");
  ASSERT_NE(t, nullptr);
  const PortEntry& cp = t->entries[1];
  EXPECT_EQ(cp.seen_count, 1);
  // Upper-case ids in sysfs still come out in lower case.
  EXPECT_EQ(cp.interface_path, "usb#cp210x#vid_10c4&pid_ea60#/dev/ttyUSB1");
  EXPECT_FALSE(is_stick(cp));
  // ttyS0 and ttyS3 have no USB ancestor; ttyUSB85 is beyond the table.
  EXPECT_EQ(t->entries[0].seen_count, 0);
  EXPECT_EQ(t->entries[3].seen_count, 0);
  EXPECT_EQ(entries_seen(*t), 1);

  // With room for it, the stick at 85 is found.
  const Table big = scan("mixed", 86);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(is_stick(big->entries[85]));
}

TEST(PortTable, NoTtyClassGivesAnEmptyTable) {
  const Table t = scan("no_such_tree");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->entries.size(), 80u);
  EXPECT_EQ(entries_seen(*t), 0);

  const Table none = scan("one_ftdi", 0);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->entries.empty());
}

TEST(PortTable, InterfacePathIsCutTo127Characters) {
  const std::string long_dev = "/" + std::string(150, 'd');
  const Table t = scan("one_ftdi", 80, long_dev);
  ASSERT_NE(t, nullptr);
  const PortEntry& e = t->entries[0];
  EXPECT_EQ(e.interface_path.size(), 127u);
  EXPECT_TRUE(is_stick(e));
  // The node to open is never cut.
  EXPECT_EQ(e.device_path, long_dev + "/ttyUSB0");
}

TEST(PortTable, RecordIgnoresNumbersOutsideTheTable) {
  const Table t = scan("no_such_tree", 4);
  port_table_record(t.get(), -1, "a", "/a");
  port_table_record(t.get(), 4, "b", "/b");
  port_table_record(t.get(), 3, std::string(200, 'c'), "/c");
  port_table_record(nullptr, 0, "d", "/d");
  EXPECT_EQ(entries_seen(*t), 1);
  EXPECT_EQ(t->entries[3].interface_path, std::string(127, 'c'));
  port_table_free(nullptr);
}

}  // namespace
}  // namespace qv

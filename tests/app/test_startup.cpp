// The start-up sequence against fake discovery, port and bring-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>

#include "app/main_window_state.h"
#include "app/recording_ui.h"
#include "app/startup.h"
#include "link/stick.h"
#include "serial/port_table.h"
#include "serial/serial.h"

namespace qv {
namespace {

using testing::RecordingUi;

// What discovery says of a stick and of a built-in UART; the fake fills in the paths.
const PortDevice kStick{PortDriver::kFtdi, 0x0403, 0x6015, ""};
const PortDevice kUart{};

// Everything start-up touches, faked, with a log of what was called.
struct FakeWorld {
  std::vector<std::pair<int, PortDevice>> devices;  // port number, what the device is
  std::map<int, std::string> device_paths;          // a node other than /dev/ttyUSB<number>
  bool table_fails = false;
  int open_error = 0;
  int open_os_error = 0;  // the system's reason given with a failed open
  int bring_up_code = 0;

  std::vector<std::string> calls;
  std::string opened_name;
  int tables_alive = 0;
  int ports_alive = 0;
  int closes = 0;
  SerialPort port_record;  // what a successful open hands out

  StartupDeps deps() {
    StartupDeps d;
    d.read_value = [](const char*, const char*) -> std::optional<std::string> {
      return std::nullopt;
    };
    d.create_port_table = [this](int capacity) -> PortTable* {
      calls.push_back("table " + std::to_string(capacity));
      if (table_fails) return nullptr;
      PortTable* t = port_table_alloc(capacity);
      for (auto& [number, device] : devices) {
        auto& e = t->entries[static_cast<size_t>(number)];
        ++e.seen_count;
        e.device = device;
        e.device.path = device_paths.contains(number) ? device_paths[number]
                                                      : "/dev/ttyUSB" + std::to_string(number);
      }
      ++tables_alive;
      return t;
    };
    d.free_port_table = [this](PortTable* t) {
      calls.push_back("free table");
      --tables_alive;
      delete t;
    };
    d.open_port = [this](const char* name, uint32_t baud, const char* parity, int stop_bits,
                         int flow, int* err, int* os_error) -> SerialPort* {
      opened_name = name;
      calls.push_back("open " + std::string(name) + " " + std::to_string(baud) + " " + parity +
                      " " + std::to_string(stop_bits) + " " + std::to_string(flow));
      *err = open_error;
      *os_error = open_os_error;
      if (open_error == 1) return nullptr;
      ++ports_alive;
      return &port_record;
    };
    d.close_port = [this](SerialPort* p) {
      EXPECT_EQ(p, &port_record);
      calls.push_back("close");
      --ports_alive;
      ++closes;
      return 0;
    };
    d.bring_up = [this](Stick& stick) {
      calls.push_back("bring up");
      EXPECT_EQ(stick.port, &port_record) << "the link layer finds the port in the Stick";
      return bring_up_code;
    };
    return d;
  }
};

class Startup : public ::testing::Test {
 protected:
  Stick stick_;
  RecordingUi ui_;
  FakeWorld world_;
};

TEST_F(Startup, FindsTheStickAndBringsItUp) {
  world_.devices = {{2, kUart}, {4, kStick}};
  auto deps = world_.deps();
  StartupResult r = run_startup(stick_, "", deps);

  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(r.StickPortName, "/dev/ttyUSB4");
  EXPECT_TRUE(r.PortAutoDetected);
  EXPECT_EQ(r.port.get(), &world_.port_record);
  EXPECT_EQ(stick_.port, &world_.port_record);
  const std::vector<std::string> expected = {"table 80", "free table",
                                             "open /dev/ttyUSB4 230400 N 1 1", "bring up"};
  EXPECT_EQ(world_.calls, expected);
  EXPECT_EQ(world_.tables_alive, 0);

  // After the window: closed exactly once, however often asked.
  close_stick_port(r);
  close_stick_port(r);
  EXPECT_EQ(world_.closes, 1);
  EXPECT_EQ(stick_.port, nullptr);
}

TEST_F(Startup, PortFromTheCommandLineSkipsTheSearch) {
  auto deps = world_.deps();
  StartupResult r = run_startup(stick_, "-expert -port=/dev/serial/by-id/stick", deps);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.expert);
  EXPECT_FALSE(r.PortAutoDetected);
  EXPECT_EQ(r.StickPortName, "/dev/serial/by-id/stick");
  ASSERT_FALSE(world_.calls.empty());
  EXPECT_EQ(world_.calls.front(), "open /dev/serial/by-id/stick 230400 N 1 1");
  close_stick_port(r);
}

// A device counts only when FTDI's driver serves it and it has the stick's vendor and product.
// (How each system spells those is the discovery tests' business.)
TEST_F(Startup, OnlyTheStickIdentifiersMakeACandidate) {
  // clang-format off
  world_.devices = {{0,  {PortDriver::kFtdi,  0x0403, 0x6001, ""}},   // another FTDI product
                    {1,  {PortDriver::kFtdi,  0x1a86, 0x6015, ""}},   // another vendor's 6015
                    {2,  {PortDriver::kFtdi,  0x6015, 0x0403, ""}},   // the ids swapped
                    {3,  {PortDriver::kOther, 0x0403, 0x6015, ""}},   // the ids, another driver
                    {79, kUart}};
  // clang-format on
  auto deps = world_.deps();
  StartupResult r = run_startup(stick_, "", deps);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "VUzeviz not found\n");
  EXPECT_EQ(ui_.boxes[0].caption, "ERROR");
  EXPECT_EQ(ui_.boxes[0].buttons, BoxButtons::Ok);
  EXPECT_EQ(world_.tables_alive, 0);
  EXPECT_TRUE(world_.opened_name.empty());
}

TEST_F(Startup, TwoSticksWarnAndTheFirstIsUsed) {
  world_.devices = {{7, kStick}, {3, kStick}};
  auto deps = world_.deps();
  StartupResult r = run_startup(stick_, "", deps);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "More than one possible ports:\n\n/dev/ttyUSB3, /dev/ttyUSB7");
  EXPECT_EQ(ui_.boxes[0].caption, "Warning");
  EXPECT_EQ(ui_.boxes[0].icon, BoxIcon::Warning);
  EXPECT_EQ(world_.opened_name, "/dev/ttyUSB3");
  close_stick_port(r);
}

// The stick the udev rule named /dev/qorvemo-stick is taken before a stick of a lower number;
// the warning still lists both.
TEST_F(Startup, TheStableLinkIsPreferred) {
  world_.devices = {{3, kStick}, {7, kStick}};
  world_.device_paths[7] = "/dev/qorvemo-stick";
  StartupResult r = run_startup(stick_, "", world_.deps());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(world_.opened_name, "/dev/qorvemo-stick");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "More than one possible ports:\n\n/dev/qorvemo-stick, /dev/ttyUSB3");
  close_stick_port(r);
}

TEST_F(Startup, NoPortTable) {
  world_.table_fails = true;
  StartupResult r = run_startup(stick_, "", world_.deps());
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Error looking for VUzeviz\n");
  EXPECT_EQ(ui_.boxes[0].caption, "ERROR");
  EXPECT_TRUE(world_.opened_name.empty());
}

// When the system says why the port did not open, the box says it too, after the message of
// the failed open, and tells the technician what to do. (The whole Linux wording, with the udev
// rule and the dialout group, is pinned by the integration tests over real files and ptys.)
TEST_F(Startup, AFailedOpenSaysWhyAndWhatToDo) {
  const struct {
    int os_error;
    std::string says;  // empty: the bare message
  } cases[] = {
      {0, ""},
      {EACCES, "\n\nPermission denied: this user may not open /dev/ttyUSB9.\n"},
      {EBUSY,
       "\n\nThe port is busy: another program has /dev/ttyUSB9 open. Close that program, then "
       "start again."},
      {ENOENT, "\n\nThere is no such port: /dev/ttyUSB9. Is the stick plugged in?"},
      {EIO, "(system error 5)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_error);
    FakeWorld world;
    world.open_error = 1;
    world.open_os_error = c.os_error;
    RecordingUi ui;
    const StartupResult r = run_startup(stick_, "-port=/dev/ttyUSB9", world.deps());
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::string& text = ui.boxes[0].text;
    EXPECT_EQ(text,
              "Error with com /dev/ttyUSB9" + serial_open_failure_text(c.os_error, "/dev/ttyUSB9"));
    if (c.says.empty()) {
      EXPECT_EQ(text, "Error with com /dev/ttyUSB9");
    } else {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    EXPECT_EQ(ui.boxes[0].caption, "ERROR");
  }
}

TEST_F(Startup, OpenFailuresLeaveNoPortOpen) {
  for (int error : {1, 2}) {
    SCOPED_TRACE(error);
    FakeWorld world;
    world.open_error = error;
    RecordingUi ui;
    StartupResult r = run_startup(stick_, "-port=/dev/ttyUSB9", world.deps());
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Error with com /dev/ttyUSB9");
    EXPECT_EQ(ui.boxes[0].caption, "ERROR");
    EXPECT_EQ(world.ports_alive, 0);
    EXPECT_EQ(world.closes, error == 2 ? 1 : 0);
    EXPECT_EQ(r.port.get(), nullptr);
    EXPECT_EQ(stick_.port, nullptr);
    EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "bring up"), 0);
  }
}

TEST_F(Startup, BringUpFailureClosesThePortOnce) {
  world_.bring_up_code = -1;
  auto deps = world_.deps();
  StartupResult r = run_startup(stick_, "-port=/dev/ttyUSB0", deps);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "Error -1 Setting up RF Stick on /dev/ttyUSB0\n");
  EXPECT_EQ(ui_.boxes[0].caption, "ERROR");
  EXPECT_EQ(world_.closes, 1);
  EXPECT_EQ(stick_.port, nullptr);
  close_stick_port(r);  // the caller's clean-up after a failure must not close again
  EXPECT_EQ(world_.closes, 1);
}

// The port is owned: whatever ends the program after the open (a bring-up that throws, a
// caller that never closes), the port is closed once and the Stick no longer names it.
TEST_F(Startup, PortIsClosedOnEveryWayOut) {
  {
    auto deps = world_.deps();
    deps.bring_up = [](Stick&) -> int { throw std::runtime_error("bring-up broke"); };
    EXPECT_THROW(run_startup(stick_, "-port=/dev/ttyUSB0", deps), std::runtime_error);
    EXPECT_EQ(world_.closes, 1);
    EXPECT_EQ(world_.ports_alive, 0);
    EXPECT_EQ(stick_.port, nullptr);
  }
  {
    FakeWorld world;
    {
      StartupResult r = run_startup(stick_, "-port=/dev/ttyUSB0", world.deps());
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(stick_.port, &world.port_record);
    }
    EXPECT_EQ(world.closes, 1);
    EXPECT_EQ(stick_.port, nullptr);
  }
}

TEST(PortList, CutsAfterTheLastWholeEntry) {
  EXPECT_EQ(port_list_text({"/dev/ttyUSB0"}), "/dev/ttyUSB0");
  std::vector<std::string> many;
  for (int i = 0; i < 10; ++i) many.push_back("/dev/ttyUSB" + std::to_string(i));
  const std::string text = port_list_text(many);
  EXPECT_LE(text.size(), kMaxPortListLength);
  // 12 characters each, 14 with the separator: a sixth entry would make 82, so five whole
  // entries stand and the mark says that more were found.
  EXPECT_EQ(text, "/dev/ttyUSB0, /dev/ttyUSB1, /dev/ttyUSB2, /dev/ttyUSB3, /dev/ttyUSB4, ...");
}

// What the window shows when it opens, and the PIN reduction at that moment.
TEST(WindowStart, StatusPartsAndPinReduction) {
  struct Case {
    int32_t pin;
    bool expert;
    bool auto_detected;
    int32_t pin_after;
    const char* pin_text;
    const char* port_text;
  };
  const Case cases[] = {
      {12345678, false, true, 2345678, "Pin", "/dev/ttyUSB0"},
      {12345678, true, false, 12345678, "Pin", "* /dev/ttyUSB0"},
      {30000000, false, true, 0, "No Pin", "/dev/ttyUSB0"},
      // -1 is 4294967295 unsigned: its last seven digits are 4967295.
      {-1, false, true, 4967295, "Pin", "/dev/ttyUSB0"},
      {-1, true, true, -1, "Pin", "/dev/ttyUSB0"},
      {0, false, false, 0, "No Pin", "* /dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    RecordingUi ui;
    StartupResult r;
    r.StickPortName = "/dev/ttyUSB0";
    r.PortAutoDetected = c.auto_detected;
    r.expert = c.expert;
    Stick stick;
    stick.ConfiguratorPin = c.pin;
    stick.ConfiguratorChannel = 17;
    stick.link_context.stick_serial = 0x1a2b3c4d;
    stick.link_context.stick_firmware = 0x010203;
    show_initial_status(stick, r);
    EXPECT_EQ(stick.ConfiguratorPin, c.pin_after);
    EXPECT_EQ(ui.status[kPortPart], c.port_text);
    EXPECT_EQ(ui.status[kPinPart], c.pin_text);
    EXPECT_EQ(ui.status[kChannelPart], "RF 17");
    EXPECT_EQ(ui.status[kActivityPart], "Idle");
    EXPECT_EQ(ui.status[kDetailPart], "kervan USB-Stick [1a2b3c4d] RF:1.2.3");
  }
}

}  // namespace
}  // namespace qv

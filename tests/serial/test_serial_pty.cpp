// The termios backend on real pseudo-terminals, in real time. The slave side plays the stick's
// tty; the test holds the master side as the "device". A pty keeps the speed, CSTOPB, CRTSCTS
// and the c_iflag/c_cc settings but forces 8 bits without parity, so those two are checked in
// the termios translation tests instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace.h"
#include "serial/posix_backend.h"
#include "serial/serial.h"
#include "support/open_port.h"
#include "serial/termios2_linux.h"

namespace qv {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

int64_t ms_since(SteadyClock::time_point t0) {
  return std::chrono::duration_cast<Ms>(SteadyClock::now() - t0).count();
}

// CPU time this thread has used, to show that a wait blocks instead of spinning.
int64_t thread_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

// A pty pair. `slave` stays open until release_slave() so that the tty exists while the port
// opens it by name; closing the master hangs the slave up, like pulling the stick.
class Pty {
 public:
  Pty() {
    char name[64] = {};
    // Raw from the start: a fresh pty echoes, and an echo of bytes sent before the port is
    // configured would come back to the master as if the port had written it.
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B9600);
    raw.c_cflag |= CREAD | CLOCAL;
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << errno;
      return;
    }
    name_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    release_slave();
    hang_up();
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& name() const { return name_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  void release_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void send(const std::string& s) const {
    ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // What the port has written: `expect` bytes, or what came before the line stayed quiet.
  std::string received(size_t expect = SIZE_MAX) const {
    std::string out;
    char buf[4096];
    while (out.size() < expect) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, expect == SIZE_MAX ? 50 : 500) <= 0 || !(p.revents & POLLIN)) break;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  termios settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

using test::open_port;
using test::Port;
using test::read_all;

TEST(SerialPty, OpenAppliesTheLineSettingsThePtyKeeps) {
  struct Case {
    uint32_t baud;
    const char* parity;
    int stop;
    int flow;
    speed_t speed;
    bool cstopb, crtscts, ixon;
  };
  const Case cases[] = {
      {230400, "N", 1, 1, B230400, false, true, false},
      {19200, "e", 2, 2, B19200, true, false, true},
      {57600, "O", 1, 0, B9600, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    Pty pty;
    const Port port = open_port(pty.name(), c.baud, c.parity, c.stop, c.flow);
    ASSERT_NE(port, nullptr);
    const termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
    if (c.ixon) {
      EXPECT_EQ(t.c_cc[VSTART], 0x11);
      EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST(SerialPty, Rate250000GoesThroughTermios2) {
  Pty pty;
  int err = -1;
  Port port(ghw_serial_open(pty.name().c_str(), 250000, "N", 1, 1, &err));
  ASSERT_NE(port, nullptr);
  if (err == kSerialConfigFailed) GTEST_SKIP() << "this kernel refuses 250000 on a pty";
  ASSERT_EQ(err, kSerialOpenOk);
  uint32_t baud = 0;
  ASSERT_EQ(termios2_get_baud(pty.slave(), &baud), 0);
  EXPECT_EQ(baud, 250000u);
  // Back to a classic rate: the Bnnn code replaces the termios2 setting.
  int err2 = -1;
  port.reset();
  const Port classic(ghw_serial_open(pty.name().c_str(), 230400, "N", 1, 1, &err2));
  ASSERT_NE(classic, nullptr);
  EXPECT_EQ(err2, kSerialOpenOk);
  const termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B230400);
}

TEST(SerialPty, OpeningSomethingMissingOrNotATtyFails) {
  int err = -1;
  EXPECT_EQ(ghw_serial_open("/nonexistent/ttyUSB0", 230400, "N", 1, 1, &err), nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);
  err = -1;
  EXPECT_EQ(ghw_serial_open("/dev/null", 230400, "N", 1, 1, &err), nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);
}

TEST(SerialPty, SecondOpenIsRefusedForOrdinaryUsers) {
  if (geteuid() == 0) GTEST_SKIP() << "TIOCEXCL does not stop root";
  Pty pty;
  const Port port = open_port(pty.name());
  ASSERT_NE(port, nullptr);
  int err = -1;
  EXPECT_EQ(ghw_serial_open(pty.name().c_str(), 230400, "N", 1, 1, &err), nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);
}

// Holds for root as well: TIOCEXCL alone lets a process with CAP_SYS_ADMIN in, and two
// programs on one stick would steal each other's replies.
TEST(SerialPty, SecondOpenIsRefusedForEveryUserUntilTheFirstCloses) {
  Pty pty;
  Port first = open_port(pty.name());
  ASSERT_NE(first, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    int err = -1;
    const Port refused(ghw_serial_open(pty.name().c_str(), 230400, "N", 1, 1, &err));
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(err, kSerialOpenFailed);
  }
  // The backend tells a busy port apart from a missing one.
  auto backend = make_posix_port_backend(100);
  EXPECT_EQ(backend->open(pty.name()), EBUSY);
  EXPECT_EQ(backend->handle(), -1);

  // The refused opens left the first port working.
  const uint8_t ping[] = {0x02, 0x01, 0x00, 0x00, 0x03};
  uint32_t written = 0;
  EXPECT_EQ(ghw_serial_write(first.get(), ping, sizeof ping, &written), 1);
  EXPECT_EQ(pty.received(sizeof ping).size(), sizeof ping);

  first.reset();
  const Port second = open_port(pty.name());
  EXPECT_NE(second, nullptr);
}

TEST(SerialPty, ReadNeverWaitsAndDataFlowsBothWays) {
  Pty pty;
  // Bytes that arrive before the port is configured are stale and dropped by the open.
  pty.send("stale");
  const Port port = open_port(pty.name());
  ASSERT_NE(port, nullptr);

  uint8_t buf[100];
  uint32_t got = 99;
  const auto t0 = SteadyClock::now();
  EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(ms_since(t0), 20);

  pty.send(std::string("\x02\x41\x00\x00\x43\r\n\x11\x13", 9));
  EXPECT_EQ(read_all(port.get(), 9), std::string("\x02\x41\x00\x00\x43\r\n\x11\x13", 9));

  const uint8_t frame[] = {0x02, 0x01, 0x00, 0x00, 0x03, '\n', '\r', 0x00};
  uint32_t written = 0;
  EXPECT_EQ(ghw_serial_write(port.get(), frame, sizeof frame, &written), 1);
  EXPECT_EQ(written, sizeof frame);
  EXPECT_EQ(pty.received(sizeof frame),
            std::string(reinterpret_cast<const char*>(frame), sizeof frame));

  // A purge drops what has arrived and not been read.
  pty.send("noise");
  ASSERT_TRUE(ghw_serial_wait_input(port.get(), 500));
  EXPECT_EQ(ghw_serial_purge(port.get()), 1);
  EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);
}

TEST(SerialPty, WaitInputReturnsWhenBytesArriveOrAfterItsBound) {
  Pty pty;
  const Port port = open_port(pty.name());
  ASSERT_NE(port, nullptr);

  auto t0 = SteadyClock::now();
  const int64_t cpu0 = thread_cpu_ms();
  EXPECT_FALSE(ghw_serial_wait_input(port.get(), 150));
  const int64_t idle = ms_since(t0);
  EXPECT_GE(idle, 149);
  EXPECT_LT(idle, 400);
  EXPECT_LT(thread_cpu_ms() - cpu0, 20);
  RecordProperty("idle_wait_ms", static_cast<int>(idle));

  // The bytes come from another thread 100 ms into a 1000 ms wait.
  std::thread device([&] {
    std::this_thread::sleep_for(Ms(100));
    pty.send("x");
  });
  t0 = SteadyClock::now();
  EXPECT_TRUE(ghw_serial_wait_input(port.get(), 1000));
  const int64_t woke = ms_since(t0);
  device.join();
  EXPECT_GE(woke, 90);
  EXPECT_LT(woke, 400);
  RecordProperty("woke_after_ms", static_cast<int>(woke));
  uint8_t buf[4];
  uint32_t got = 0;
  EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 1u);
}

// Fills the pty: nobody reads the master, so the slave's output queue runs full.
TEST(SerialPty, WriteToALineThatNeverDrainsGivesUpAtTheBound) {
  Pty pty;
  const Port port = open_port(pty.name());
  ASSERT_NE(port, nullptr);
  const std::vector<uint8_t> block(256 * 1024, 0x55);
  TraceCapture trace;
  uint32_t written = 0;
  const auto t0 = SteadyClock::now();
  const int64_t cpu0 = thread_cpu_ms();
  EXPECT_EQ(ghw_serial_write(port.get(), block.data(), static_cast<uint32_t>(block.size()),
                             &written),
            1);
  const int64_t took = ms_since(t0);
  const int64_t cpu = thread_cpu_ms() - cpu0;
  RecordProperty("bounded_write_ms", static_cast<int>(took));
  RecordProperty("bounded_write_cpu_ms", static_cast<int>(cpu));
  RecordProperty("bounded_write_bytes", static_cast<int>(written));
  // Waiting for room blocks in poll(); it does not retry the write in a loop.
  EXPECT_LT(cpu, 100);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, block.size());
  EXPECT_GE(took, static_cast<int64_t>(kWriteBoundMs) - 1);
  EXPECT_LT(took, static_cast<int64_t>(kWriteBoundMs) + 500);
  // A slow line is not a lost device.
  EXPECT_EQ(trace.text(), "");
  EXPECT_EQ(pty.received(written).size(), written);
}

TEST(SerialPty, BackendWriteWithNoRoomAtAllTimesOut) {
  Pty pty;
  auto backend = make_posix_port_backend(100);
  ASSERT_EQ(backend->open(pty.name()), 0);
  ASSERT_EQ(backend->configure(serial_line_config(230400, "N", 1, 1)), 0);
  const std::vector<uint8_t> block(256 * 1024, 0xAA);
  size_t written = 0;
  EXPECT_EQ(backend->write(block.data(), block.size(), &written), 0);
  EXPECT_GT(written, 0u);
  const auto t0 = SteadyClock::now();
  EXPECT_EQ(backend->write(block.data(), 10, &written), ETIMEDOUT);
  const int64_t took = ms_since(t0);
  EXPECT_EQ(written, 0u);
  EXPECT_GE(took, 99);
  EXPECT_LT(took, 400);
  // Draining the master makes room again.
  EXPECT_GT(pty.received().size(), 0u);
  EXPECT_EQ(backend->write(block.data(), 10, &written), 0);
  EXPECT_EQ(written, 10u);
}

// A stable name that points at whichever pty is the device now, as udev's by-id links do.
class StickLink {
 public:
  // The link lives in a fresh temporary directory, below `subdir` when one is given.
  explicit StickLink(const std::string& subdir = "") {
    char tmpl[] = "/tmp/qv_serial_XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string parent = subdir.empty() ? dir_ : dir_ + "/" + subdir;
    std::filesystem::create_directories(parent);
    path_ = parent + "/stick";
  }
  ~StickLink() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }
  void point_to(const std::string& target) {
    remove();
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  }
  void remove() { std::filesystem::remove(path_); }

 private:
  std::string dir_;
  std::string path_;
};

// A name of 128 to 255 characters opens whole; only the copy kept for messages is cut.
TEST(SerialPty, NameLongerThan127CharactersOpens) {
  StickLink link(std::string(100, 'd') + "/" + std::string(100, 'e'));
  Pty pty;
  link.point_to(pty.name());
  ASSERT_GT(link.path().size(), 200u);
  ASSERT_LE(link.path().size(), 255u);
  const Port port = open_port(link.path());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->name, link.path().substr(0, 127));
  pty.send("abc");
  EXPECT_EQ(read_all(port.get(), 3), "abc");
}

TEST(SerialPty, LostDeviceIsReopenedWhenItComesBackUnderItsName) {
  for (const bool lost_on_write : {false, true}) {
    SCOPED_TRACE(lost_on_write ? "loss seen by a write" : "loss seen by a read");
    StickLink link;
    auto first = std::make_unique<Pty>();
    link.point_to(first->name());
    const Port port = open_port(link.path());
    ASSERT_NE(port, nullptr);
    first->release_slave();
    first->send("before");
    EXPECT_EQ(read_all(port.get(), 6), "before");

    TraceCapture trace;
    first.reset();  // unplugged
    uint8_t buf[100];
    uint32_t n = 99;
    const uint8_t ping[] = {0x02, 0x01, 0x00, 0x00, 0x03};
    if (lost_on_write) {
      EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &n), 0);
    } else {
      // The hang-up wakes a waiting reader, and the read reports it.
      EXPECT_TRUE(ghw_serial_wait_input(port.get(), 1000));
      EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 0);
    }
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(trace.text(), "close for reconnect Serial " + link.path() + ", Lasterr 5");

    // Away: every call tries once and fails.
    trace.clear();
    link.remove();
    EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &n), 0);
    const std::string away = "try reconnect Serial " + link.path() + " = -1";
    EXPECT_EQ(trace.text(), away + away);

    // Back under the same name, on a new pty.
    trace.clear();
    Pty second;
    link.point_to(second.name());
    second.send("stale");  // arrived before the reopen: purged by the reapplied settings
    EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 0u);
    const std::string prefix = "try reconnect Serial " + link.path() + " = ";
    ASSERT_EQ(trace.text().rfind(prefix, 0), 0u) << trace.text();
    EXPECT_GE(std::atoi(trace.text().c_str() + prefix.size()), 0) << trace.text();
    // The saved settings were applied to the new device.
    const termios reapplied = second.settings();
    EXPECT_EQ(cfgetospeed(&reapplied), B230400);
    EXPECT_NE(reapplied.c_cflag & CRTSCTS, 0u);

    second.release_slave();
    trace.clear();
    uint32_t written = 0;
    EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &written), 1);
    EXPECT_EQ(written, sizeof ping);
    EXPECT_EQ(second.received(sizeof ping),
              std::string(reinterpret_cast<const char*>(ping), sizeof ping));
    second.send("after");
    EXPECT_EQ(read_all(port.get(), 5), "after");
    EXPECT_EQ(trace.text(), "");
  }
}

}  // namespace
}  // namespace qv

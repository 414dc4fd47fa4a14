// The Win32 backend on a pseudo-terminal behind a COM port, in real time. The program runs under
// Wine through wine_pty_peer.py, which holds the pty's master side as the device and takes
// commands over a TCP connection (see that script).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/trace.h"
#include "serial/serial.h"
#include "serial/win32_backend.h"
#include "support/open_port.h"
#include "support/wine_pty_device.h"

namespace qv {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t ms_since(SteadyClock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

// CPU time this process has used, to show that a wait blocks instead of spinning.
int64_t process_cpu_ms() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto to_ms = [](const FILETIME& f) {
    return static_cast<int64_t>((uint64_t{f.dwHighDateTime} << 32 | f.dwLowDateTime) / 10000);
  };
  return to_ms(kernel) + to_ms(user);
}

// Wine runs these tests on Linux; where it cannot behave as Windows does the tests say so.
bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

WinePtyDevice& device() {
  static WinePtyDevice d;
  return d;
}

class Win32SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device().ready()) << "run this program through wine_pty_peer.py";
    ASSERT_TRUE(device().plug());  // a fresh pty for every test
  }
};

using test::open_port;
using test::Port;
using test::read_all;

TEST_F(Win32SerialPty, OpenRefusesAMissingPortAndAPortThatIsHeld) {
  struct Case {
    const char* what;
    std::string name;
    bool held_by_another;
    int expected;
  };
  const Case cases[] = {
      {"present", serial_open_name(device().com()), false, 0},
      {"no such port", serial_open_name("COM98"), false, ENOENT},
      {"held by another opener", serial_open_name(device().com()), true, EBUSY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wine does not apply the share mode to a serial device: a second open succeeds there.
    if (c.held_by_another && running_under_wine()) continue;
    const auto first = make_os_port_backend();
    if (c.held_by_another) {
      ASSERT_EQ(first->open(c.name), 0);
    }
    const auto second = make_os_port_backend();
    EXPECT_EQ(second->open(c.name), c.expected);
    EXPECT_EQ(second->handle() >= 0, c.expected == 0);
  }
  // Once the holder closes, the port opens again.
  const auto holder = make_os_port_backend();
  ASSERT_EQ(holder->open(serial_open_name(device().com())), 0);
  holder->close();
  EXPECT_EQ(make_os_port_backend()->open(serial_open_name(device().com())), 0);
}

TEST_F(Win32SerialPty, OpenAppliesTheLineSettingsToTheDriver) {
  struct Case {
    uint32_t baud;
    int stop;
    int flow;
    DWORD baud_read;
    BYTE stop_bits;
    bool handshake;
  };
  const Case cases[] = {
      {230400, 1, 1, 230400, ONESTOPBIT, true},  // the stick
      {19200, 2, 0, 19200, TWOSTOPBITS, false},
      {57600, 1, 0, 9600, ONESTOPBIT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    int err = -1;
    const Port port(ghw_serial_open(device().com().c_str(), c.baud, "N", c.stop, c.flow, &err));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(err, kSerialOpenOk);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(win32_handle_of(port->backend->handle()), &dcb));
    EXPECT_EQ(dcb.BaudRate, c.baud_read);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, c.stop_bits);
    EXPECT_EQ(dcb.fOutxCtsFlow, c.handshake ? 1u : 0u);
    // Wine keeps both halves of the handshake in one termios switch and reads RTS back as
    // simply enabled; Windows keeps what was set.
    if (!running_under_wine()) {
      EXPECT_EQ(dcb.fRtsControl,
                static_cast<DWORD>(c.handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE));
    }
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
  }
}

TEST_F(Win32SerialPty, ReadNeverWaitsAndDataFlowsBothWays) {
  const Port port = open_port(device().com());
  ASSERT_NE(port, nullptr);
  uint8_t buf[100];
  uint32_t got = 99;
  const auto t0 = SteadyClock::now();
  EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(ms_since(t0), 50);

  ASSERT_TRUE(device().send("abc"));
  EXPECT_EQ(read_all(port.get(), 3), "abc");

  const std::string hello = "\x02hello\x03";
  uint32_t written = 0;
  EXPECT_EQ(ghw_serial_write(port.get(), reinterpret_cast<const uint8_t*>(hello.data()),
                             static_cast<uint32_t>(hello.size()), &written),
            1);
  EXPECT_EQ(written, hello.size());
  EXPECT_EQ(device().received(hello.size()), hello);

  // More than one read's worth arrives whole and in order.
  std::string block;
  for (int i = 0; i < 250; ++i) block += static_cast<char>(i);
  ASSERT_TRUE(device().send(block));
  EXPECT_EQ(read_all(port.get(), block.size()), block);
}

// wait_input blocks on a pending one-byte read; the byte that read takes must come out first
// in the next read, exactly once, and a purge must drop it like any unread input.
TEST_F(Win32SerialPty, WaitInputBlocksUntilAByteArrivesAndLosesNothing) {
  struct Case {
    const char* what;
    int arrives_after_ms;  // -1: nothing arrives
    std::string first;     // sent after arrives_after_ms
    uint32_t bound_ms;
    int idle_waits;  // short waits that time out before the long one
    bool purge;      // purge after the wait
    bool expect_input;
    std::string then;  // sent after the wait returned
    std::string expect_read;
  };
  const Case cases[] = {
      {"nothing arrives", -1, "", 300, 0, false, false, "", ""},
      {"a byte arrives while waiting", 150, "A", 3000, 0, false, true, "BC", "ABC"},
      {"after waits that timed out", 300, "Z", 3000, 3, false, true, "", "Z"},
      {"purge drops the byte the wait took", 100, "X", 3000, 0, true, true, "Y", "Y"},
      {"input already queued", 0, "Q", 3000, 0, false, true, "", "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Port port = open_port(device().com());
    ASSERT_NE(port, nullptr);
    if (c.arrives_after_ms == 0) {
      ASSERT_TRUE(device().send(c.first));
      Sleep(100);
    } else if (c.arrives_after_ms > 0) {
      ASSERT_TRUE(device().send_later(c.arrives_after_ms, c.first));
    }
    for (int i = 0; i < c.idle_waits; ++i) EXPECT_FALSE(ghw_serial_wait_input(port.get(), 20));
    const int64_t cpu0 = process_cpu_ms();
    const auto t0 = SteadyClock::now();
    EXPECT_EQ(ghw_serial_wait_input(port.get(), c.bound_ms), c.expect_input);
    const int64_t waited = ms_since(t0);
    const int64_t cpu = process_cpu_ms() - cpu0;
    if (c.expect_input) {
      EXPECT_LT(waited, c.arrives_after_ms + 500);
    } else {
      EXPECT_GE(waited, c.bound_ms - 10);
      EXPECT_LT(waited, c.bound_ms + 500);
    }
    EXPECT_LT(cpu, waited / 10 + 20) << "the wait spins";
    if (c.purge) {
      EXPECT_EQ(ghw_serial_purge(port.get()), 1);
    }
    if (!c.then.empty()) {
      ASSERT_TRUE(device().send(c.then));
    }
    EXPECT_EQ(read_all(port.get(), c.expect_read.size() + 1), c.expect_read);
  }
}

// A device that takes nothing in (here: a pty whose buffer is full because nobody reads it)
// must not hang a write: after the bound the write gives up and reports what went out.
TEST_F(Win32SerialPty, WriteToALineThatNeverDrainsGivesUpAtTheBound) {
  constexpr uint32_t kBoundMs = 300;
  const auto backend = make_win32_port_backend(kBoundMs);
  ASSERT_EQ(backend->open(serial_open_name(device().com())), 0);
  ASSERT_EQ(backend->configure(serial_line_config(230400, "N", 1, 0)), 0);
  const std::string big(1 << 20, 'x');
  const auto* data = reinterpret_cast<const uint8_t*>(big.data());
  size_t written = 0;
  auto t0 = SteadyClock::now();
  EXPECT_EQ(backend->write(data, big.size(), &written), 0);
  int64_t took = ms_since(t0);
  const size_t written_first = written;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  EXPECT_GE(took, kBoundMs - 10);
  EXPECT_LT(took, kBoundMs + 700);

  // No room at all: nothing goes out, and that is a failed write. (A pty frees a little room
  // now and then as the kernel moves its buffer on, so a write may still get a few bytes out
  // first; each such write is short and reports what went out.)
  size_t total = written_first;
  bool timed_out = false;
  for (int attempt = 0; attempt < 8 && !timed_out; ++attempt) {
    t0 = SteadyClock::now();
    const int err = backend->write(data, 4096, &written);
    took = ms_since(t0);
    EXPECT_GE(took, kBoundMs - 10);
    EXPECT_LT(took, kBoundMs + 700);
    if (err == ETIMEDOUT) {
      EXPECT_EQ(written, 0u);
      timed_out = true;
    } else {
      EXPECT_EQ(err, 0);
      EXPECT_LT(written, 4096u);
      total += written;
    }
  }
  EXPECT_TRUE(timed_out);

  // The port still works once the device reads again.
  // Exactly what the writes reported went out; the cancelled rest did not.
  EXPECT_EQ(device().drain(300), total);
  EXPECT_EQ(backend->write(data, 5, &written), 0);
  EXPECT_EQ(written, 5u);
}

TEST_F(Win32SerialPty, LostDeviceIsReopenedWhenItComesBackUnderItsName) {
  enum class SeenBy { Read, ReadAfterPendingWait, Write };
  for (const SeenBy seen_by : {SeenBy::Read, SeenBy::ReadAfterPendingWait, SeenBy::Write}) {
    SCOPED_TRACE(static_cast<int>(seen_by));
    ASSERT_TRUE(device().plug());
    const Port port = open_port(device().com());
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(device().send("before"));
    EXPECT_EQ(read_all(port.get(), 6), "before");

    // A wait that timed out leaves its one-byte read pending; the loss then ends that read.
    if (seen_by == SeenBy::ReadAfterPendingWait) {
      EXPECT_FALSE(ghw_serial_wait_input(port.get(), 20));
    }
    TraceCapture trace;
    ASSERT_TRUE(device().unplug());
    uint8_t buf[100];
    uint32_t n = 99;
    const uint8_t ping[] = {0x02, 0x01, 0x00, 0x00, 0x03};
    if (seen_by == SeenBy::Write) {
      EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &n), 0);
    } else {
      // The loss wakes a waiting reader, and the read reports it.
      EXPECT_TRUE(ghw_serial_wait_input(port.get(), 1000));
      EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 0);
    }
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(port->reconnect_pending);
    EXPECT_EQ(trace.text().rfind("close for reconnect Serial " + port->name + ", Lasterr ", 0), 0u)
        << trace.text();

    // Away: every call tries once and fails.
    trace.clear();
    EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 0);
    EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &n), 0);
    const std::string away = "try reconnect Serial " + port->name + " = -1";
    EXPECT_EQ(trace.text(), away + away);

    // Back under the same name, on a new pty.
    trace.clear();
    ASSERT_TRUE(device().plug());
    EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 0u);
    const std::string prefix = "try reconnect Serial " + port->name + " = ";
    ASSERT_EQ(trace.text().rfind(prefix, 0), 0u) << trace.text();
    EXPECT_GE(std::atoi(trace.text().c_str() + prefix.size()), 0) << trace.text();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(win32_handle_of(port->backend->handle()), &dcb));
    EXPECT_EQ(dcb.BaudRate, 230400u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 1u);

    trace.clear();
    uint32_t written = 0;
    EXPECT_EQ(ghw_serial_write(port.get(), ping, sizeof ping, &written), 1);
    EXPECT_EQ(written, sizeof ping);
    EXPECT_EQ(device().received(sizeof ping),
              std::string(reinterpret_cast<const char*>(ping), sizeof ping));
    ASSERT_TRUE(device().send("after"));
    EXPECT_EQ(read_all(port.get(), 5), "after");
    EXPECT_EQ(trace.text(), "");
  }
}

}  // namespace
}  // namespace qv

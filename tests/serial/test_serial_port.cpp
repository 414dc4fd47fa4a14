// The ghw_serial_* rules over a scripted backend: result values, which errors close the port,
// the reopen on the next call and its diagnostic lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {
namespace {

// What the scripted backend does and what was done to it; shared with the test because the
// port owns the backend.
struct Script {
  std::deque<int> open_errors;       // popped per open; empty = success
  std::deque<int> configure_errors;  // popped per configure; empty = success
  std::deque<int> read_errors;       // popped per read; empty = deliver `input`
  std::deque<int> write_errors;      // popped per write; empty = accept
  size_t write_limit = SIZE_MAX;
  std::string input;
  std::string written;
  std::vector<LineConfig> configured;
  std::vector<std::string> opened_names;  // every name open() was given
  int opens = 0;
  int closes = 0;
  int purges = 0;
  int waits = 0;
  bool is_open = false;
};

int pop_or_zero(std::deque<int>& q) {
  if (q.empty()) return 0;
  const int v = q.front();
  q.pop_front();
  return v;
}

class ScriptedBackend final : public PortBackend {
 public:
  explicit ScriptedBackend(Script& s) : s_(s) {}
  int open(const std::string& name) override {
    ++s_.opens;
    s_.opened_names.push_back(name);
    if (const int err = pop_or_zero(s_.open_errors)) return err;
    s_.is_open = true;
    return 0;
  }
  int configure(const LineConfig& cfg) override {
    s_.configured.push_back(cfg);
    return pop_or_zero(s_.configure_errors);
  }
  int read(uint8_t* buf, size_t cap, size_t* got) override {
    *got = 0;
    EXPECT_TRUE(s_.is_open) << "read on a closed backend";
    if (const int err = pop_or_zero(s_.read_errors)) return err;
    const size_t n = std::min(cap, s_.input.size());
    std::copy_n(s_.input.begin(), n, buf);
    s_.input.erase(0, n);
    *got = n;
    return 0;
  }
  int write(const uint8_t* data, size_t n, size_t* written) override {
    *written = 0;
    EXPECT_TRUE(s_.is_open) << "write on a closed backend";
    if (const int err = pop_or_zero(s_.write_errors)) return err;
    const size_t take = std::min(n, s_.write_limit);
    s_.written.append(reinterpret_cast<const char*>(data), take);
    *written = take;
    return 0;
  }
  int purge_input() override {
    ++s_.purges;
    s_.input.clear();
    return 0;
  }
  void close() override {
    if (s_.is_open) ++s_.closes;
    s_.is_open = false;
  }
  int handle() const override { return s_.is_open ? 7 : -1; }
  bool wait_input(uint32_t) override {
    ++s_.waits;
    return !s_.input.empty();
  }

 private:
  Script& s_;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_port_backend_factory(
        [this](const std::string&) { return std::make_unique<ScriptedBackend>(script); });
  }
  void TearDown() override {
    port.reset();
    set_port_backend_factory(nullptr);
  }
  void open_stick() {
    int err = -1;
    port.reset(ghw_serial_open("stick", 230400, "N", 1, 1, &err));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(err, kSerialOpenOk);
  }
  // One read or one write, as chosen by the case.
  int io(bool by_write) {
    if (by_write) {
      uint32_t written = 99;
      const uint8_t bytes[] = {1, 2, 3};
      const int r = ghw_serial_write(port.get(), bytes, 3, &written);
      if (r == 0) {
        EXPECT_EQ(written, 0u);
      }
      return r;
    }
    uint8_t buf[16];
    uint32_t got = 99;
    const int r = ghw_serial_read(port.get(), buf, sizeof buf, &got);
    if (r == 0) {
      EXPECT_EQ(got, 0u);
    }
    return r;
  }

  Script script;
  SerialPortHolder port;
};

TEST_F(SerialPortTest, OpenReportsWhatFailed) {
  int err = -1;
  script.open_errors = {ENOENT};
  EXPECT_EQ(ghw_serial_open("stick", 230400, "N", 1, 1, &err), nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);

  // Settings that do not take: the port comes back for the caller to close.
  script.configure_errors = {EINVAL};
  port.reset(ghw_serial_open("stick", 230400, "N", 1, 1, &err));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(err, kSerialConfigFailed);
  EXPECT_EQ(ghw_serial_close(port.release()), 0);
  EXPECT_EQ(script.closes, 1);

  open_stick();
  EXPECT_EQ(script.configured.back(), serial_line_config(230400, "N", 1, 1));
}

TEST_F(SerialPortTest, NullPortAndMissingOutputsFail) {
  uint8_t buf[4] = {};
  uint32_t n = 99;
  EXPECT_EQ(ghw_serial_read(nullptr, buf, 4, &n), 0);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_EQ(ghw_serial_write(nullptr, buf, 4, &n), 0);
  EXPECT_EQ(ghw_serial_purge(nullptr), 0);
  EXPECT_EQ(ghw_serial_close(nullptr), 0);

  open_stick();
  // The count of a read is not optional; the count of a write is.
  EXPECT_EQ(ghw_serial_read(port.get(), buf, 4, nullptr), 0);
  EXPECT_EQ(ghw_serial_write(port.get(), buf, 4, nullptr), 1);
  EXPECT_EQ(script.written.size(), 4u);
  EXPECT_EQ(ghw_serial_read(port.get(), nullptr, 4, &n), 0);
  EXPECT_EQ(ghw_serial_write(port.get(), nullptr, 4, &n), 0);
}

TEST_F(SerialPortTest, ShortWriteAndEmptyReadStillSucceed) {
  open_stick();
  script.write_limit = 2;
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  uint32_t written = 0;
  EXPECT_EQ(ghw_serial_write(port.get(), bytes, 5, &written), 1);
  EXPECT_EQ(written, 2u);

  uint8_t buf[100];
  uint32_t got = 99;
  EXPECT_EQ(ghw_serial_read(port.get(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);

  script.input = "abcdef";
  EXPECT_EQ(ghw_serial_read(port.get(), buf, 4, &got), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abcd");

  EXPECT_EQ(ghw_serial_purge(port.get()), 1);
  EXPECT_EQ(script.input, "");
}

TEST_F(SerialPortTest, OtherErrorsFailOnlyThatCall) {
  for (const bool by_write : {false, true}) {
    for (const int err : {EAGAIN, ETIMEDOUT, EINTR, EPERM, EINVAL, EOVERFLOW}) {
      SCOPED_TRACE((by_write ? "write " : "read ") + std::to_string(err));
      open_stick();
      TraceCapture trace;
      (by_write ? script.write_errors : script.read_errors) = {err};
      EXPECT_EQ(io(by_write), 0);
      EXPECT_EQ(trace.text(), "");
      EXPECT_EQ(script.closes, 0);
      // The port is still open: the next call works without reopening.
      EXPECT_EQ(io(by_write), 1);
      EXPECT_EQ(script.opens, 1);
      EXPECT_EQ(trace.text(), "");
      port.reset();
      script = Script{};
    }
  }
}

TEST_F(SerialPortTest, DeviceLossClosesAndEachLaterCallTriesToReopen) {
  for (const bool by_write : {false, true}) {
    for (const int err : {EIO, ENXIO, ENODEV, EBADF}) {
      SCOPED_TRACE((by_write ? "write " : "read ") + std::to_string(err));
      open_stick();
      TraceCapture trace;
      (by_write ? script.write_errors : script.read_errors) = {err};
      EXPECT_EQ(io(by_write), 0);
      EXPECT_EQ(trace.text(), "close for reconnect Serial stick, Lasterr " + std::to_string(err));
      EXPECT_EQ(script.closes, 1);

      // Gone: one open attempt per call, read or write alike.
      trace.clear();
      script.open_errors = {ENOENT, ENOENT};
      EXPECT_EQ(io(false), 0);
      EXPECT_EQ(io(true), 0);
      EXPECT_EQ(trace.text(), "try reconnect Serial stick = -1try reconnect Serial stick = -1");
      EXPECT_EQ(script.opens, 3);
      // Purging a port that is away is harmless.
      EXPECT_EQ(ghw_serial_purge(port.get()), 1);
      EXPECT_EQ(script.purges, 0);  // nothing reached the backend

      // Back: the next call reopens with the saved settings and goes through.
      trace.clear();
      script.input = "hi";
      EXPECT_EQ(io(by_write), 1);
      EXPECT_EQ(trace.text(), "try reconnect Serial stick = 7");
      EXPECT_EQ(script.opens, 4);
      ASSERT_EQ(script.configured.size(), 2u);
      EXPECT_EQ(script.configured[1], script.configured[0]);
      trace.clear();
      EXPECT_EQ(io(!by_write), 1);
      EXPECT_EQ(trace.text(), "");

      port.reset();
      script = Script{};
    }
  }
}

TEST_F(SerialPortTest, ReopenWhoseSettingsFailIsTriedAgain) {
  open_stick();
  TraceCapture trace;
  script.read_errors = {EIO};
  EXPECT_EQ(io(false), 0);
  script.configure_errors = {EIO};
  EXPECT_EQ(io(false), 0);
  EXPECT_FALSE(script.is_open);  // the half-opened device was closed again
  EXPECT_EQ(io(false), 1);
  EXPECT_EQ(trace.text(),
            "close for reconnect Serial stick, Lasterr 5"
            "try reconnect Serial stick = 7"
            "try reconnect Serial stick = 7");
  EXPECT_EQ(script.opens, 3);
}

// A port name may be 255 characters long; only the copy kept for messages is cut to 127.
TEST_F(SerialPortTest, LongNameOpensAndReopensWhole) {
  const std::string name = "/dev/serial/by-path/" + std::string(235, 'p');
  ASSERT_EQ(name.size(), 255u);
  const std::string shown = name.substr(0, 127);
  int err = -1;
  port.reset(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(err, kSerialOpenOk);
  EXPECT_EQ(port->name, shown);

  TraceCapture trace;
  script.read_errors = {EIO};
  EXPECT_EQ(io(false), 0);
  EXPECT_EQ(io(false), 1);
  EXPECT_EQ(trace.text(), "close for reconnect Serial " + shown +
                              ", Lasterr 5"
                              "try reconnect Serial " +
                              shown + " = 7");
  EXPECT_EQ(script.opened_names, (std::vector<std::string>{name, name}));
}

TEST_F(SerialPortTest, WaitingOnAPortThatIsAwaySleepsOnTheClock) {
  open_stick();
  VirtualClock vc;
  ScopedClock scoped(vc);
  TraceCapture trace;
  script.read_errors = {EIO};
  EXPECT_EQ(io(false), 0);
  EXPECT_FALSE(ghw_serial_wait_input(port.get(), 50));
  EXPECT_EQ(vc.now_us(), 50'000u);
  EXPECT_EQ(script.waits, 0);
  // Closing a port that is away closes nothing twice.
  port.reset();
  EXPECT_EQ(script.closes, 1);
}

}  // namespace
}  // namespace qv

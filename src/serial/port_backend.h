// The port backend seam: one table of operations per kind of port.
//
// serial.cpp holds what the ghw_serial_* operations promise their callers (the reconnect rule,
// the diagnostic lines, the result values) and calls a backend for the actual I/O:
// posix_backend.cpp for a tty, the in-process simulator for tests. Every operation that can
// fail returns 0 on success or an errno value; the serial layer decides which errors mean that
// the device went away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {

enum class Parity : uint8_t { None, Even, Odd, Mark, Space };

// The line settings applied at open and reapplied on every reopen (what the Windows DCB held).
struct LineConfig {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  Parity parity = Parity::None;
  uint8_t stop_bits = 1;
  bool cts_flow = false;       // output waits for CTS
  bool rts_handshake = false;  // RTS driven by the handshake; otherwise held on
  bool xon_xoff_out = false;   // software flow control on output
  uint8_t xon_char = 0x11;
  uint8_t xoff_char = 0x13;
  bool dtr_on = true;

  bool operator==(const LineConfig&) const = default;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  // Opens the device for exclusive reading and writing. 0, or an errno value; EBUSY when
  // another opener holds the device, whoever that is (root included).
  virtual int open(const std::string& name) = 0;
  // Applies the line settings to the open device. 0, or an errno value.
  virtual int configure(const LineConfig& cfg) = 0;
  // Copies at most cap bytes that have already arrived into buf; never waits.
  // 0 with *got set (0 when nothing arrived), or an errno value with *got 0.
  virtual int read(uint8_t* buf, size_t cap, size_t* got) = 0;
  // Writes the bytes, waiting at most kWriteBoundMs for flow control to let them through.
  // 0 with *written set (a short write when the bound ran out after some bytes),
  // or an errno value (ETIMEDOUT when nothing could be written within the bound).
  virtual int write(const uint8_t* data, size_t n, size_t* written) = 0;
  // Discards every byte received and not yet read. 0, or an errno value.
  virtual int purge_input() = 0;
  // Closes the device; harmless when it is not open.
  virtual void close() = 0;
  // The descriptor shown in diagnostics; -1 while closed.
  virtual int handle() const = 0;
  // Blocks until input is waiting or ms milliseconds have passed. True when input waits.
  // Must not spin: it blocks in poll() or, in virtual time, jumps the clock.
  virtual bool wait_input(uint32_t ms) = 0;
  // How long an answer from the far end of the port takes beyond a local stick's, in ms, as
  // measured at configure: 0 for a tty (and the simulator); a network port reports the round
  // trip to its gateway, by which the link widens its reply windows.
  virtual uint32_t round_trip_ms() const { return 0; }
};

// How long a write may wait for the line (CTS, XON) before it counts as failed. A stick that
// never raises CTS would otherwise hang the program.
inline constexpr uint32_t kWriteBoundMs = 1000;

// Makes the backend for a port name. A network name (rfc2217://, socket://) always makes the
// network backend (serial/network_backend.h). The default makes the OS backend for every other
// name;
// tests and the front ends install their own (for instance to open the in-process simulator).
// Installing one returns the factory it replaces, so that an installer can hand the names it
// does not know on to that one and put it back when it goes.
using PortBackendFactory = std::function<std::unique_ptr<PortBackend>(const std::string& name)>;
PortBackendFactory set_port_backend_factory(PortBackendFactory factory);
std::unique_ptr<PortBackend> make_port_backend(const std::string& name);
// The termios backend (posix_backend.cpp).
std::unique_ptr<PortBackend> make_os_port_backend();

}  // namespace qv

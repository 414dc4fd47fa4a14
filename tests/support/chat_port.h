// A scripted port for link tests in virtual time.
//
// Bytes the test queues become readable at their due time; everything the code under test
// writes is recorded with its time, and complete frames written are handed to a responder
// that may queue replies. Reads, purges and waits are counted, and failures can be injected.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/stick.h"
#include "platform/clock.h"
#include "serial/port_backend.h"
#include "serial/serial.h"

namespace qv::test {

using Bytes = std::vector<uint8_t>;

// Offsets in a frame as the code under test writes it: start byte 0x02, type, body length L
// (little-endian), body, check byte. The body of a stick command is its data; the body of a
// radio request is the PIN (three bytes), preceded by the destination address (four bytes,
// little-endian) for type 0x07, then the payload.
inline constexpr size_t kSentType = 1;
inline constexpr size_t kSentLength = 2;
inline constexpr size_t kSentBody = 4;
inline constexpr size_t kSentDestination = 4;        // type 0x07
inline constexpr size_t kSentBroadcastPayload = 7;   // type 0x06, after the PIN
inline constexpr size_t kSentAddressedPayload = 11;  // type 0x07, after destination and PIN
inline constexpr size_t kFrameOverhead = 5;          // start, type, length, check

// A frame with its check byte appended.
Bytes framed(Bytes without_check);
// 02 type L body check.
Bytes frame_of(uint8_t type, const Bytes& body);
// The start of a 0x84 body, ahead of the sensor's reply: sender address (little-endian) and
// signal strength.
Bytes sensor_frame_head(uint32_t sender, uint8_t rssi);

struct WireWrite {
  uint64_t at_us;
  Bytes bytes;
};

class ChatPort final : public PortBackend {
 public:
  explicit ChatPort(VirtualClock& clock) : clock_(clock) {}

  // Makes bytes readable at now + delay_us.
  void queue(const Bytes& bytes, uint64_t delay_us = 0);
  // Called with each complete frame the code writes (0x02 ... check), and the time.
  std::function<void(const Bytes& frame)> responder;

  // Injected faults: the next reads / writes fail with this errno (0 = none).
  int read_error = 0;
  int write_error = 0;
  // Writes take at most this many bytes (short writes).
  size_t write_limit = SIZE_MAX;
  // The write call with this number (counting from 0) fails with ETIMEDOUT.
  int fail_write_number = -1;

  // What happened.
  std::vector<WireWrite> writes;
  unsigned reads = 0;
  unsigned purges = 0;
  unsigned waits = 0;
  Bytes all_written() const;

  int open(const std::string&) override { return 0; }
  int configure(const LineConfig&) override { return 0; }
  int read(uint8_t* buf, size_t cap, size_t* got) override;
  int write(const uint8_t* data, size_t n, size_t* written) override;
  int purge_input() override;
  void close() override {}
  int handle() const override { return 7; }
  bool wait_input(uint32_t ms) override;

 private:
  struct Pending {
    uint64_t due_us;
    uint8_t byte;
  };
  void split_frames();

  VirtualClock& clock_;
  std::deque<Pending> input_;
  Bytes host_;  // written bytes not yet handed out as frames
  int write_calls_ = 0;
};

// A ChatPort as the port of a fresh Stick, on a virtual clock installed for the lifetime of a
// test.
class ChatFixture {
 public:
  ChatFixture();
  VirtualClock clock{1000};
  ChatPort* port = nullptr;  // owned by the SerialPort

 private:
  ScopedClock scoped_{clock};
  SerialPortHolder serial_port_;

 public:
  Stick stick;  // on the ChatPort
};

}  // namespace qv::test

// The operations harness: one input drives one link or sensor operation against a stick that
// answers with the input's bytes, in virtual time.
//
// Input layout (missing bytes read as 0, so every input is a valid one):
//
//   0      operation (value % kOperationCount, see Operation)
//   1      flags: bits 0-1 write fault (0 none, 1 ETIMEDOUT, 2 short write, 3 EIO),
//          bit 2 read fault (EIO), bit 3 the port reopens after a loss, bit 4 the tick starts
//          just below its wrap, bit 5 and bit 6 the variant of the operation (see Operation)
//   2      number of the write call that fails (counting from 0)
//   3      number of the read call that fails (counting from 0)
//   4..7   the target sensor's address, little-endian
//   8      ConfiguratorChannel
//   9      DumpSuppressMask
//   10, 11 arguments a and b of the operation
//   12..   chunks: ctrl, length, then length bytes
//
// A chunk's ctrl byte: bit 7 the chunk answers the next message the code writes (a frame, or
// one write of bytes outside a frame such as "+++"); otherwise it follows the chunk before it.
// Bit 6 wraps the bytes as a frame: the first byte is the type, the rest the body, and the
// start byte, length and check byte are added. Bits 0-5 the delay: d * 10 ms for d below 32,
// (d - 32) * 100 ms above. The chunk's bytes become readable together once the delay has
// passed since the write it answers or since the chunk before it became readable, and never
// before the bytes of the chunks before it (the stick sends in order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv::fuzz {

enum Operation : uint8_t {
  kOpStart = 0,             // rfw_start; ConfiguratorChannel sets the channel parameter required
  kOpScan = 1,              // sensor_scan
  kOpCommand = 2,           // sensor_command: a picks the row of the command table (a % 9);
                            // bit 5 broadcast, bit 6 with a result output
  kOpSetCommand = 3,        // sensor_set_command: bit 5 channel form (channel a % 40),
                            // bit 6 PIN form (PIN a * 65536 + b * 256 + a)
  kOpReadBasic = 4,         // settings_read_basic
  kOpReadAdvanced = 5,      // settings_read_advanced
  kOpWriteBasic = 6,        // settings_write_basic
  kOpWriteAdvanced = 7,     // settings_write_advanced
  kOpWaitReply = 8,         // rfw_wait_reply(a * 10 ms, type b)
  kOpLeaveTransparent = 9,  // rfw_leave_transparent
  kOperationCount = 10,
};

inline constexpr size_t kHeaderSize = 12;

// Chunk ctrl bits.
inline constexpr uint8_t kChunkOnWrite = 0x80;
inline constexpr uint8_t kChunkFramed = 0x40;
// The ctrl delay code for ms (rounded down to what the code can express).
uint8_t chunk_delay_code(uint32_t ms);

// What one run produced, for the seed runner's expectations.
struct Outcome {
  Operation op{};
  int rc = 0;
  uint32_t elapsed_ms = 0;     // virtual time the operation took
  size_t writes = 0;           // messages the operation wrote
  DeviceList devices{};        // the DeviceList afterwards (scan)
  SensorSettings settings{};   // the record afterwards (settings exchanges)
  uint32_t result_output = 0;  // the command's result output, when it had one
  uint32_t stick_serial = 0;   // bring-up
};

// Runs one input and checks the properties every run must keep; a broken property is printed
// to stderr and aborts the process (libFuzzer then saves the input).
Outcome run_operations(const uint8_t* data, size_t size);

}  // namespace qv::fuzz

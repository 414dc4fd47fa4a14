// Kill-loggings broadcast.
//
// Stick commands (check byte appended by rfw_send_raw), each waited for by this module:
//   02 11 02 00 13 00   transparent addressing = broadcast   reply 0x51 within 2000 ms
//   02 1B 00 00         enter transparent mode                reply 0x5B within 500 ms
//   02 11 02 00 13 02   transparent addressing back to 2      reply 0x51 within 500 ms
// Between entering and leaving transparent mode one 0x00 byte goes out over the radio to every
// sensor: the end byte that stops a sensor's log output.
#include "sensor/kill_loggings.h"

#include <cstdint>
#include <string>

#include "link/protocol.h"
#include "link/reply.h"
#include "platform/clock.h"
#include "sensor/logging.h"
#include "serial/serial.h"

namespace qv {

namespace {

// The stick may take its time storing a parameter; the later steps answer promptly.
constexpr uint32_t kBroadcastLimitMs = 2000;
constexpr uint32_t kStepLimitMs = 500;
constexpr uint32_t kEndBytePauseMs = 100;

constexpr RxHeading kAddressingHeading = "TranspADDRrx %u: ";

int set_addressing(Stick& stick, uint8_t addressing, uint32_t limit_ms, int no_reply_code) {
  return rfw_stick_exchange(
      stick, stick_command(kCmdWriteParam, {kParamTransparentAddressing, addressing}), limit_ms,
      kAddressingHeading, no_reply_code);
}

Outcome fail(int code, const char* why) { return {code, why}; }

}  // namespace

Outcome kill_loggings(Stick& stick) {
  if (const int rc =
          set_addressing(stick, kAddressingBroadcast, kBroadcastLimitMs, kNoTransparentAddr)) {
    return fail(rc, "Cannot set transparent broadcast mode!");
  }
  if (const int rc = rfw_stick_exchange(stick, stick_command(kCmdTransparent), kStepLimitMs,
                                        "TranspCMDrx %u: ", kNoTransparent)) {
    return fail(rc, "Cannot enable RF transparent mode!");
  }

  sleep_ms(kEndBytePauseMs);
  uint32_t written = 0;
  ghw_serial_write(stick.port, &kLogEndByte, 1, &written);  // the sensors answer it with nothing
  sleep_ms(kEndBytePauseMs);

  if (const int rc = rfw_leave_transparent(stick))
    return fail(rc, "Cannot disable RF transparent mode!");
  // Back to the addressing that bring-up requires, whatever it was before.
  if (const int rc = set_addressing(stick, kAddressingAddressed, kStepLimitMs, kNoChannelChange)) {
    return fail(rc, "Cannot setback transparent broadcast mode!");
  }
  return {};
}

}  // namespace qv

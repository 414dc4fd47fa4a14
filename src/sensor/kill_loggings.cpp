// Kill-loggings broadcast.
//
// Stick commands (check byte appended by rfw_send_raw), each waited for by this module:
//   02 11 02 00 13 00   transparent addressing = broadcast   reply 0x51 within 2000 ms
//   02 1B 00 00         enter transparent mode                reply 0x5B within 500 ms
//   02 11 02 00 13 02   transparent addressing back to 2      reply 0x51 within 500 ms
// Between entering and leaving transparent mode one 0x00 byte goes out over the radio to every
// sensor: the end byte that stops a sensor's log output.
#include "sensor/kill_loggings.h"

#include <array>
#include <cstdint>
#include <string>

#include "link/link.h"
#include "link/reply.h"
#include "link/state_machine.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "sensor/stick_reply.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr uint16_t kSendLimitMs = 300;
// The machine's state for parameter 0x13 checks; passed along for the link trace only.
constexpr uint32_t kAddressingState = 22;
constexpr uint8_t kWriteParamReply = 0x51;
constexpr uint8_t kTransparentReply = 0x5B;
// The stick may take its time storing a parameter; the later steps answer promptly.
constexpr uint32_t kBroadcastLimitMs = 2000;
constexpr uint32_t kStepLimitMs = 500;
constexpr uint32_t kEndBytePauseMs = 100;

constexpr std::array<uint8_t, 6> kBroadcastAddressing = {0x02, 0x11, 0x02, 0x00, 0x13, 0x00};
constexpr std::array<uint8_t, 4> kEnterTransparent = {0x02, 0x1B, 0x00, 0x00};
constexpr std::array<uint8_t, 6> kNormalAddressing = {0x02, 0x11, 0x02, 0x00, 0x13, 0x02};

template <size_t N>
int exchange(const std::array<uint8_t, N>& cmd, uint8_t machine_reply, uint32_t machine_state,
             uint8_t reply, uint32_t limit_ms, const char* rx_prefix, int no_reply_code) {
  if (const int rc = rfw_send_raw(cmd.data(), N, kSendLimitMs, machine_reply, machine_state)) return rc;
  const int rc = sensor_wait_stick_reply(reply, limit_ms, rx_prefix);
  return rc == kNoReply ? no_reply_code : rc;
}

int fail(int code, const char* text) {
  const std::string message =
      "Kill-loggings:\nError " + std::to_string(code) + " !\n\n" + text;
  ui().message_box(message, "ERROR", BoxIcon::None, BoxButtons::Ok);
  return code;
}

}  // namespace

int kill_loggings() {
  if (const int rc = exchange(kBroadcastAddressing, kWriteParamReply, kAddressingState, kWriteParamReply,
                              kBroadcastLimitMs, "TranspADDRrx %u: ", kNoTransparentAddr)) {
    return fail(rc, "Cannot set transparent broadcast mode!");
  }
  if (const int rc = exchange(kEnterTransparent, 0, kStateOutside, kTransparentReply, kStepLimitMs,
                              "TranspCMDrx %u: ", kNoTransparent)) {
    return fail(rc, "Cannot enable RF transparent mode!");
  }

  sleep_ms(kEndBytePauseMs);
  const uint8_t end_byte = 0x00;
  uint32_t written = 0;
  ghw_serial_write(stick_port, &end_byte, 1, &written);  // the sensors answer it with nothing
  sleep_ms(kEndBytePauseMs);

  if (const int rc = rfw_leave_transparent()) return fail(rc, "Cannot disable RF transparent mode!");
  if (const int rc = exchange(kNormalAddressing, kWriteParamReply, kAddressingState, kWriteParamReply,
                              kStepLimitMs, "TranspADDRrx %u: ", kNoChannelChange)) {
    return fail(rc, "Cannot setback transparent broadcast mode!");
  }
  return kOk;
}

}  // namespace qv

// Waiting for one stick acknowledgement, and leaving transparent mode.
#include "link/reply.h"

#include "link/frame.h"
#include "link/link.h"
#include "link/state_machine.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr uint32_t kEscapeGuardMs = 150;
constexpr uint32_t kCommandModeLimitMs = 1000;
constexpr uint32_t kHelloAckLimitMs = 500;
constexpr uint8_t kHello[] = {0x02, 0x01, 0x00, 0x00};
constexpr uint8_t kHelloReply = 0x41;

bool has_status_ok(uint16_t plen) {
  return plen >= 5 && link_context.rx_frame[kRxStatus] == 0;
}


}  // namespace

int rfw_wait_reply(uint32_t limit_ms, uint8_t type) {
  const bool acceptable_type = type == kTypeCommandMode || type == kTypeBroadcastAck;
  link_context.tick_base = tick_now();
  for (;;) {
    const int n = rfw_read(rx_raw.data(), kRxRawSize);
    if (n < 0) return kReadFailed;
    if (n > 0) {
      rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), "Wfor%02x RX %u: ", type,
               static_cast<unsigned>(n));
      const uint8_t* cursor = rx_raw.data();
      auto remaining = static_cast<uint16_t>(n);
      while (uint16_t plen = rfw_parse(&cursor, &remaining)) {
        const uint8_t got = link_context.rx_frame[kRxType];
        trace("Wfor%02x PLEN %u RX %02x\n", type, static_cast<unsigned>(plen), got);
        if (acceptable_type && got == type && has_status_ok(plen)) return kOk;
      }
    }
    if (ms_since(link_context.tick_base) > limit_ms) return kNoReply;
    rfw_pause(limit_ms);
  }
}

int rfw_leave_transparent() {
  sleep_ms(kEscapeGuardMs);
  uint8_t* escape = tx_buffer.data() + kPayloadOffset;
  escape[0] = escape[1] = escape[2] = 0x2B;
  uint32_t written = 0;
  ghw_serial_write(stick_port, escape, 3, &written);  // a failure shows in the missing 0x73
  ghw_serial_purge(stick_port);
  sleep_ms(kEscapeGuardMs);

  if (const int rc = rfw_wait_reply(kCommandModeLimitMs, kTypeCommandMode)) return rc;
  if (const int rc = rfw_send_raw(kHello, sizeof kHello, 300, kHelloReply, kStateOutside)) return rc;

  link_context.tick_base = tick_now();
  for (;;) {
    bool acknowledged = false;
    const int n = rfw_read(rx_raw.data(), kRxRawSize);
    if (n < 0) return kReadFailed;
    if (n > 0) {
      rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), "UntranspST RX %u: ",
               static_cast<unsigned>(n));
      const uint8_t* cursor = rx_raw.data();
      auto remaining = static_cast<uint16_t>(n);
      while (uint16_t plen = rfw_parse(&cursor, &remaining)) {
        if (link_context.rx_frame[kRxType] == kHelloReply && has_status_ok(plen)) acknowledged = true;
      }
    }
    if (acknowledged) return kOk;
    if (ms_since(link_context.tick_base) > kHelloAckLimitMs) return kNoCommandMode;
    rfw_pause(kHelloAckLimitMs);
  }
}

}  // namespace qv

// Waiting for stick replies, and leaving transparent mode.
#include "link/reply.h"

#include "link/state_machine.h"
#include "link/stick.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "serial/serial.h"

namespace qv {

namespace {

constexpr uint32_t kCommandModeLimitMs = 1000;
constexpr uint32_t kHelloAckLimitMs = 500;
// rfw_send_raw only stores this for the state machine; the waits below run on their own limits.
constexpr uint16_t kOutsideSendLimitMs = 300;

// An empty body gives PLEN 4 and is turned down, because the status byte would then be left over
// from an earlier frame. A nonzero status is not reported either: the waits just go on to their
// limit.
bool is_reply_ok(const Stick& stick, uint16_t plen, uint8_t type) {
  const auto& f = stick.link_context.rx_frame;
  return f[kRxType] == type && plen >= kStatusPlen && f[kRxStatus] == 0;
}

}  // namespace

int rfw_wait_reply(Stick& stick, uint32_t limit_ms, uint8_t type) {
  // For another type the frames are still traced but none is accepted, so the wait ends at the
  // limit or on a port failure.
  const bool acceptable_type = type == kTypeCommandMode || type == kTypeBroadcastAck;
  const ReceiveRules rules{
      .heading = "Wfor%02x RX %u: ", .heading_tag = type, .limit_ms = limit_ms};
  return rfw_receive(stick, rules, [&](uint16_t plen) -> std::optional<int> {
    trace("Wfor%02x PLEN %u RX %02x\n", type, static_cast<unsigned>(plen),
          stick.link_context.rx_frame[kRxType]);
    if (acceptable_type && is_reply_ok(stick, plen, type)) return kOk;
    return std::nullopt;
  });
}

int rfw_wait_stick_reply(Stick& stick, uint8_t type, uint32_t limit_ms, RxHeading heading) {
  const ReceiveRules rules{.heading = heading, .limit_ms = limit_ms};
  return rfw_receive(stick, rules, [&](uint16_t plen) -> std::optional<int> {
    trace("PLEN %u RX %02x\n", static_cast<unsigned>(plen), stick.link_context.rx_frame[kRxType]);
    if (is_reply_ok(stick, plen, type)) return kOk;
    return std::nullopt;
  });
}

int rfw_stick_exchange(Stick& stick, const StickCommand& command, uint32_t limit_ms,
                       RxHeading heading, int no_reply_code) {
  if (const int rc = rfw_send_raw(stick, command.bytes.data(), command.length, kOutsideSendLimitMs,
                                  command.reply_type(), kStateOutside)) {
    return rc;
  }
  const int rc = rfw_wait_stick_reply(stick, command.reply_type(), limit_ms, heading);
  // Only the timeout is renamed: with no_reply_code 63, a 69 becomes 63 while a port failure stays
  // 37.
  return rc == kNoReply ? no_reply_code : rc;
}

// The hello sent here leaves awaiting_reply set, so the state machine must begin again through
// rfw_start, which resets the context.
int rfw_leave_transparent(Stick& stick) {
  sleep_ms(kEscapeGuardMs);
  uint8_t* escape = stick.tx_buffer.data() + kPayloadOffset;
  // This overwrites the payload area of tx_buffer, so a payload prepared there is lost.
  escape[0] = escape[1] = escape[2] = kEscapeChar;
  uint32_t written = 0;
  ghw_serial_write(stick.port, escape, 3, &written);  // a failure shows in the missing 0x73
  ghw_serial_purge(stick.port);
  sleep_ms(kEscapeGuardMs);

  // Hello is held back until the stick reports command mode, since a transparent stick answers no
  // command.
  if (const int rc = rfw_wait_reply(stick, kCommandModeLimitMs, kTypeCommandMode)) return rc;
  const StickCommand hello = stick_command(kCmdHello);
  if (const int rc = rfw_send_raw(stick, hello.bytes.data(), hello.length, kOutsideSendLimitMs,
                                  hello.reply_type(), kStateOutside)) {
    return rc;
  }
  // Every frame of a read is parsed: the acknowledgement counts wherever it stands in it.
  const ReceiveRules rules{.heading = "UntranspST RX %u: ",
                           .rest = ReadRest::kExamine,
                           .limit_ms = kHelloAckLimitMs,
                           .on_limit = kNoCommandMode};
  // A hello answered with a nonzero status also ends as 72 at the limit; 69 means the 0x73 frame
  // was not accepted in time.
  return rfw_receive(stick, rules, [&](uint16_t plen) -> std::optional<int> {
    if (is_reply_ok(stick, plen, hello.reply_type())) return kOk;
    return std::nullopt;
  });
}

}  // namespace qv

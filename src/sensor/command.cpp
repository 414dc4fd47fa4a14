/*
 * Builds command and setting requests in the stick's transmit buffer, sends them and waits for the
 * frame that settles the result. Both senders return at once with the send code if the write
 * fails; otherwise they hand rfw_receive a check that is run on received frames. The check returns
 * a code to end the wait or nullopt to keep listening, so unrelated frames are passed over until
 * the time limit supplies its own code. The parsed frame is shared through
 * stick.link_context.rx_frame.
 */
#include "sensor/command.h"

#include "link/frame.h"
#include "link/receive.h"
#include "platform/byte_order.h"
#include "platform/trace.h"

namespace qv {

namespace {

constexpr uint16_t kCommandLength = 14;
constexpr uint16_t kSettingLength = 6;
constexpr uint16_t kSettingPinAt = 2;
constexpr uint16_t kSettingPinBytes = 3;
// PLEN counts 4 more than the body bytes: 8 + 4 = 12.
constexpr uint16_t kAckPlen = 12;  // an acknowledgement holds at least 8 body bytes

// True when the frame just parsed is a 0x84 frame from `sender` holding at least the
// acknowledgement's 8 body bytes, with the message code `message`.
bool is_ack_from(const Stick& stick, uint16_t plen, uint32_t sender, uint8_t message) {
  // The length is tested before the message, sender and status are relied on, so a short frame is
  // never judged by bytes it does not hold.
  const auto& f = stick.link_context.rx_frame;
  return f[kRxType] == kTypeRadio && plen >= kAckPlen && f[kRxMessage] == message &&
         load_le32(&f[kRxSender]) == sender;
}

// A broadcast is confirmed by the stick's 0xC4 frame alone.
std::optional<int> check_broadcast(const Stick& stick, uint16_t plen) {
  const uint8_t type = stick.link_context.rx_frame[kRxType];
  trace("BC : PLEN %u RX %02x\n", static_cast<unsigned>(plen), type);
  if (type == kTypeBroadcastAck) return kOk;
  return std::nullopt;
}

// The target's acknowledgement. With a result output the status is the answer and goes there;
// without one a non-zero status is a denial.
std::optional<int> check_ack(const Stick& stick, uint16_t plen, const DeviceRecord& target,
                             uint8_t code, uint32_t* result) {
  const auto& f = stick.link_context.rx_frame;
  if (!is_ack_from(stick, plen, target.address, kMessageCommandAck)) return std::nullopt;
  const uint8_t status = f[kRxAckStatus];
  const bool echoed = f[kRxAckEcho] == code;
  if (result) {
    // An acknowledgement echoing another command code is passed over, so its status cannot be
    // taken for this command's answer.
    if (!echoed) return std::nullopt;
    *result = status;
    return kOk;
  }
  // Tested before the echo: a non-zero status from the target denies the command whatever code it
  // echoes.
  if (status != 0) {
    trace("Command denied (err %d) !\n", status);
    return kDenied;
  }
  if (echoed) return kOk;
  return std::nullopt;
}

}  // namespace

ReceiveRules sensor_ack_rules(const Stick& stick, uint32_t limit_ms, int on_limit) {
  return {.heading = "CMDrx %u: ",
          .dump = !(stick.DumpSuppressMask & kSuppressCommandDump),
          .rest = ReadRest::kExamine,
          .limit_ms = limit_ms,
          .on_limit = on_limit};
}

int sensor_command(Stick& stick, const DeviceRecord* target, uint8_t code, uint16_t value,
                   uint8_t byte_a, uint8_t byte_b, uint32_t first, uint32_t second,
                   uint32_t* result) {
  // After a failed send or a timeout the output still reads 0, the same as an accepted status, so
  // callers must look at the return code first.
  if (result) *result = 0;

  uint8_t* payload = stick.tx_buffer.data() + kPayloadOffset;
  payload[0] = target ? kRequestCommand : kRequestBroadcastCommand;
  payload[1] = code;
  store_le16(payload + 2, value);
  payload[4] = byte_a;
  payload[5] = byte_b;
  // The inner call returns the position after its four bytes, which puts second at offset 10 and
  // ends the request at 14, kCommandLength.
  store_le32(store_le32(payload + 6, first), second);
  if (const int rc =
          rfw_send_frame(stick, target ? &target->address : nullptr, payload, kCommandLength)) {
    return rc;
  }
  return rfw_receive(stick, sensor_ack_rules(stick, kCommandLimitMs, kNoAck), [&](uint16_t plen) {
    return target ? check_ack(stick, plen, *target, code, result) : check_broadcast(stick, plen);
  });
}

// For example, kCommandErase to one sensor goes out as 05 33 02 00 28 10 followed by eight zero
// bytes.
int sensor_command(Stick& stick, const DeviceRecord* target, const SensorCommandCode& command,
                   uint32_t* result) {
  return sensor_command(stick, target, command.code, command.value, command.byte_a, command.byte_b,
                        0, 0, result);
}

int sensor_set_command(Stick& stick, const DeviceRecord& target, bool channel_form, uint8_t channel,
                       bool pin_form, uint32_t pin) {
  uint8_t flags = kSettingFlags;
  if (channel_form) flags |= kSettingChannelFlag;
  if (pin_form) flags |= kSettingPinFlag;

  uint8_t* payload = stick.tx_buffer.data() + kPayloadOffset;
  payload[0] = kRequestSetting;
  payload[1] = flags;
  // Most significant byte first, unlike the values of a command: PIN 1234567 (0x12D687) is stored
  // as 12 D6 87. The largest PIN, 9999999, is 0x98967F and still fits three bytes.
  store_be24(payload + kSettingPinAt, pin_form ? pin : 0);
  payload[5] = channel;
  // The new PIN is a secret like the configurator's own: it stays out of the trace.
  const int sent = rfw_send_frame_masked(stick, &target.address, payload, kSettingLength,
                                         kSettingPinAt, pin_form ? kSettingPinBytes : 0);
  if (sent) return sent;

  ReceiveRules rules = sensor_ack_rules(stick, kSettingLimitMs, kSettingNoAck);
  rules.dump = true;  // the setting's dump is never silenced
  return rfw_receive(stick, rules, [&](uint16_t plen) -> std::optional<int> {
    const auto& f = stick.link_context.rx_frame;
    trace("PLEN %u RX %02x\n", static_cast<unsigned>(plen), f[kRxType]);
    if (!is_ack_from(stick, plen, target.address, kMessageSettingAck)) return std::nullopt;
    if (f[kRxAckStatus] != 0) {
      trace("SetCommand denied (err %d) !\n", f[kRxAckStatus]);
      return kDenied;
    }
    // The echo must match the whole flags byte, 0x42 for a channel or 0x41 for a PIN, so a late
    // acceptance of the other form does not confirm this one.
    if (f[kRxAckEcho] == flags) return kOk;
    return std::nullopt;
  });
}

int sensor_set_channel(Stick& stick, const DeviceRecord& target, uint8_t channel) {
  return sensor_set_command(stick, target, true, channel, false, 0);
}

int sensor_set_pin(Stick& stick, const DeviceRecord& target, uint32_t pin) {
  return sensor_set_command(stick, target, false, 0, true, pin);
}

}  // namespace qv

#include "sensor/command.h"

#include "link/frame.h"
#include "link/link.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace qv {

namespace {

constexpr uint16_t kCommandLength = 14;
constexpr uint16_t kSettingLength = 6;
constexpr uint16_t kSettingPinAt = 2;
constexpr uint16_t kSettingPinBytes = 3;
constexpr uint16_t kAckPlen = 12;  // an acknowledgement holds at least 8 body bytes

// True when the frame just parsed is a 0x84 frame from `sender` holding at least the
// acknowledgement's 8 body bytes, with the message code `message`.
bool is_ack_from(uint16_t plen, uint32_t sender, uint8_t message) {
  const auto& f = link_context.rx_frame;
  return f[kRxType] == kTypeRadio && plen >= kAckPlen && f[kRxMessage] == message &&
         rd_le32(&f[kRxSender]) == sender;
}


// What one read brought a command wait.
enum class Outcome { kNone, kAcknowledged, kDenied };

Outcome examine_command_frames(int count, const DeviceRecord* target, uint8_t code,
                               uint32_t* result) {
  Outcome outcome = Outcome::kNone;
  const uint8_t* cursor = rx_raw.data();
  auto remaining = static_cast<uint16_t>(count);
  while (const uint16_t plen = rfw_parse(&cursor, &remaining)) {
    const auto& f = link_context.rx_frame;
    if (!target) {
      trace("BC : PLEN %u RX %02x\n", static_cast<unsigned>(plen), f[kRxType]);
      if (f[kRxType] == kTypeBroadcastAck) outcome = Outcome::kAcknowledged;
      continue;
    }
    if (!is_ack_from(plen, target->address, kMessageCommandAck)) continue;
    const uint8_t status = f[kRxAckStatus];
    const bool echoed = f[kRxAckEcho] == code;
    if (result) {
      if (echoed) {
        *result = status;
        outcome = Outcome::kAcknowledged;
      }
    } else if (status != 0) {
      trace("Command denied (err %d) !\n", status);
      return Outcome::kDenied;  // the frames after a denial are dropped
    } else if (echoed) {
      outcome = Outcome::kAcknowledged;
    }
  }
  return outcome;
}

}  // namespace

int sensor_command(const DeviceRecord* target, uint8_t code, uint16_t value, uint8_t byte_a,
                   uint8_t byte_b, uint32_t first, uint32_t second, uint32_t* result) {
  if (result) *result = 0;

  uint8_t* payload = tx_buffer.data() + kPayloadOffset;
  payload[0] = target ? kRequestCommand : kRequestBroadcastCommand;
  payload[1] = code;
  wr_le16(payload + 2, value);
  payload[4] = byte_a;
  payload[5] = byte_b;
  wr_le32(wr_le32(payload + 6, first), second);
  if (const int rc = rfw_send_frame(target ? &target->address : nullptr, payload, kCommandLength)) {
    return rc;
  }

  link_context.tick_base = tick_now();
  for (;;) {
    Outcome outcome = Outcome::kNone;
    const int n = rfw_read(rx_raw.data(), kRxRawSize);
    if (n < 0) return kReadFailed;
    if (n > 0) {
      if (!(DumpSuppressMask & kSuppressCommandDump)) {
        rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), "CMDrx %u: ", static_cast<unsigned>(n));
      }
      outcome = examine_command_frames(n, target, code, result);
    }
    if (outcome == Outcome::kDenied) return kDenied;
    if (outcome == Outcome::kAcknowledged) return kOk;
    if (ms_since(link_context.tick_base) > kCommandLimitMs) return kNoAck;
    rfw_pause(kCommandLimitMs);
  }
}

int sensor_command(const DeviceRecord* target, const SensorCommandCode& command, uint32_t* result) {
  return sensor_command(target, command.code, command.value, command.byte_a, command.byte_b, 0, 0,
                        result);
}

int sensor_set_command(const DeviceRecord& target, bool channel_form, uint8_t channel,
                       bool pin_form, uint32_t pin) {
  uint8_t flags = kSettingFlags;
  if (channel_form) flags |= kSettingChannelFlag;
  if (pin_form) flags |= kSettingPinFlag;

  uint8_t* payload = tx_buffer.data() + kPayloadOffset;
  payload[0] = kRequestSetting;
  payload[1] = flags;
  payload[2] = pin_form ? static_cast<uint8_t>(pin >> 16) : 0;
  payload[3] = pin_form ? static_cast<uint8_t>(pin >> 8) : 0;
  payload[4] = pin_form ? static_cast<uint8_t>(pin) : 0;
  payload[5] = channel;
  // The new PIN is a secret like the configurator's own: it stays out of the trace.
  const int sent = rfw_send_frame_masked(&target.address, payload, kSettingLength, kSettingPinAt,
                                         pin_form ? kSettingPinBytes : 0);
  if (sent) return sent;

  link_context.tick_base = tick_now();
  for (;;) {
    bool denied = false;
    bool acknowledged = false;
    const int n = rfw_read(rx_raw.data(), kRxRawSize);
    if (n < 0) return kReadFailed;
    if (n > 0) {
      rfw_dump(rx_raw.data(), static_cast<uint32_t>(n), "CMDrx %u: ", static_cast<unsigned>(n));
      const uint8_t* cursor = rx_raw.data();
      auto remaining = static_cast<uint16_t>(n);
      while (const uint16_t plen = rfw_parse(&cursor, &remaining)) {
        const auto& f = link_context.rx_frame;
        trace("PLEN %u RX %02x\n", static_cast<unsigned>(plen), f[kRxType]);
        if (!is_ack_from(plen, target.address, kMessageSettingAck)) continue;
        if (f[kRxAckStatus] != 0) {
          trace("SetCommand denied (err %d) !\n", f[kRxAckStatus]);
          denied = true;  // the other frames of this read are still looked at
        } else if (f[kRxAckEcho] == flags) {
          acknowledged = true;
        }
      }
    }
    if (denied) return kDenied;
    if (acknowledged) return kOk;
    if (ms_since(link_context.tick_base) > kSettingLimitMs) return kSettingNoAck;
    rfw_pause(kSettingLimitMs);
  }
}

}  // namespace qv

// Tuning the stick, and the RF channel scan.
//
// Stick commands (check byte appended by rfw_send_raw):
//   stored     02 11 02 00 07 idx   write parameter 0x07   reply 0x51
//   temporary  02 09 01 00 idx      switch channel          reply 0x49
// Channel probe, a radio request without destination, 8 bytes:
//   21 05 32 00 00 00 00 00   (the scan request of the sensor scan with another type byte)
// Probe reply, a 0x84 frame with at least 11 body bytes (PLEN >= 15):
//   body 0..3 sender address, 4 RSSI, 5 message code 0xA1, 6..10 unused.
#include "sensor/channel.h"

#include <array>
#include <cstdio>

#include "link/frame.h"
#include "link/receive.h"
#include "link/reply.h"
#include "platform/byte_order.h"

namespace qv {

namespace {

constexpr uint32_t kConfirmLimitMs = 500;

constexpr uint8_t kRequestProbe = 0x21;
constexpr auto kProbe = std::to_array<uint8_t>({kRequestProbe, 5, 50, 0, 0, 0, 0, 0});
constexpr uint8_t kProbeReplyCode = answer_code_of(kRequestProbe);  // 0xA1
constexpr uint16_t kProbeReplyMinPlen = 15;

bool is_probe_reply(const Stick& stick, uint16_t plen) {
  const auto& f = stick.link_context.rx_frame;
  return f[kRxType] == kTypeRadio && plen >= kProbeReplyMinPlen && f[kRxMessage] == kProbeReplyCode;
}

void count_reply(const Stick& stick, ChannelTally& tally) {
  ++tally.replies;
  const auto& f = stick.link_context.rx_frame;
  const uint8_t rssi = f[kRxRssi];
  // Strictly higher: of equal signals the first one heard stays the strongest.
  if (rssi > tally.rssi) {
    tally.rssi = rssi;
    tally.strongest = load_le32(&f[kRxSender]);
  }
}

// Listens for probe replies for the probe window. The port is read whenever input arrives and
// idled on otherwise; the UI's queue is looked into once per read.
int collect_probe_replies(Stick& stick, ChannelTally& tally) {
  const ReceiveRules window{.heading = "SCANrx %u: ",
                            .limit_ms = kChannelProbeWindowMs,
                            .pacing = Pacing::kIdleToLimit,
                            .on_limit = kOk,
                            .keep_responsive = true};
  return rfw_receive(stick, window, [&](uint16_t plen) -> std::optional<int> {
    if (is_probe_reply(stick, plen)) count_reply(stick, tally);
    return std::nullopt;
  });
}

// One channel: tune, probe, listen. 0 or the code that ends the scan.
int visit_channel(Stick& stick, uint8_t channel, ChannelScanResult& result) {
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "Checking RF channel %d", channel);
  stick.observer->step(text.data());
  stick.observer->keep_responsive();

  const uint8_t index = stick_channel_index(channel);
  if (const int rc = rf_set_channel(stick, index, false)) {
    result.untuned = index;
    return rc;
  }
  if (const int rc = rfw_send_frame(stick, nullptr, kProbe.data(), kProbe.size())) return rc;

  ChannelTally tally;
  tally.channel = channel;
  if (const int rc = collect_probe_replies(stick, tally)) return rc;
  if (tally.replies == 0) return kOk;
  stick.observer->channel_heard(tally);
  if (result.count < result.channels.size()) result.channels[result.count++] = tally;
  return kOk;
}

}  // namespace

int rf_set_channel(Stick& stick, uint8_t index, bool stored) {
  const StickCommand command = stored ? stick_command(kCmdWriteParam, {kParamChannel, index})
                                      : stick_command(kCmdSwitchChannel, {index});
  return rfw_stick_exchange(stick, command, kConfirmLimitMs, "SetChannelRx %u: ", kNoChannelChange);
}

int rf_channel_scan(Stick& stick, DeviceList& device_list, ChannelScanResult& result) {
  device_list_clear(device_list);
  result = ChannelScanResult{};
  result.probed = 0;

  int rc = kOk;
  for (uint8_t channel = 0; channel < kChannelCount && rc == kOk; ++channel) {
    if (channel == kSkippedChannel) continue;
    // A stop request (Ctrl-C) ends the scan between channels, still tuned back below.
    if (stick.observer->stop_requested()) break;
    rc = visit_channel(stick, channel, result);
    if (rc == kOk) result.probed = static_cast<uint8_t>(channel + 1);
  }
  // Back to the configurator's channel on every way out; a failure here is told on its own and
  // does not change what the scan found.
  const uint8_t back = stick_channel_index(stick.ConfiguratorChannel);
  if (rf_set_channel(stick, back, false) != kOk) result.untuned_back = back;
  return rc;
}

}  // namespace qv

// Tuning the stick to an RF channel, and the RF channel scan.
//
// Channel numbers: the user and a Stick's ConfiguratorChannel count 0..39 (0 = the default
// channel); the stick is tuned with the stick channel index, 21 for channel 0 and n-1 for channel
// n, so channel 22 tunes the stick like channel 0 and the scan leaves it out. Nothing here
// shows anything: a failed tuning is the caller's to word ("Cannot set RfChannel %d!" with the
// index), and the scan reports to the stick's Observer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "link/stick.h"
#include "platform/observer.h"
#include "sensor/device_list.h"

namespace qv {

inline constexpr uint8_t kChannelCount = 40;       // channel numbers 0..39
inline constexpr uint8_t kSkippedChannel = 22;     // same stick index as channel 0
inline constexpr uint32_t kChannelProbeWindowMs = 500;

// Tunes the stick to a stick channel index (0..38). stored: write stick parameter 0x07, which
// the stick keeps and bring-up checks (02 11 02 00 07 idx, reply 0x51); otherwise switch for
// the time being (02 09 01 00 idx, reply 0x49). 0 when the stick confirmed; 1 or 2 when the
// command was not written; kNoChannelChange (65) when no confirmation came within 500 ms;
// kReadFailed when the port failed.
[[nodiscard]] int rf_set_channel(Stick& stick, uint8_t index, bool stored);

// The channels on which sensors answered, in scan order, and the tunings that failed.
struct ChannelScanResult {
  std::array<ChannelTally, kChannelCount> channels{};
  size_t count = 0;
  // The stick channel index of the tuning that ended the scan, and of the tuning back to the
  // configurator's channel when that failed too: the front end words each as a failed tuning.
  std::optional<uint8_t> untuned;
  std::optional<uint8_t> untuned_back;
  // The channels 0 .. probed - 1 (22 aside) were listened on to the end: kChannelCount for a
  // whole scan, less for one a stop, a failed tuning, an unwritten probe or the port ended.
  uint8_t probed = kChannelCount;
};

// Visits channels 0..39 except 22, probes each with a broadcast and listens 500 ms; each
// channel with replies is reported to the stick's Observer at once (channel_heard) and makes
// one entry of result. The stick's DeviceList is emptied first, and the stick is tuned back to
// its ConfiguratorChannel on every way out. Each channel visited is a step "Checking RF channel
// %d". A stop request of the Observer ends the scan before the next channel, with what was
// found so far. 0, or the first error: the tuning code (result.untuned says which),
// kFrameNotWritten (31) when a probe was not written, kReadFailed when the port failed.
[[nodiscard]] int rf_channel_scan(Stick& stick, DeviceList& device_list, ChannelScanResult& result);

}  // namespace qv

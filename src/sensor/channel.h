// Tuning the stick to an RF channel, and the RF channel scan.
//
// Channel numbers: the user and a Stick's ConfiguratorChannel count 0..39 (0 = the default
// channel); the stick is tuned with the stick channel index, 21 for channel 0 and n-1 for channel
// n, so channel 22 tunes the stick like channel 0 and the scan leaves it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/stick.h"
#include "sensor/device_list.h"

namespace qv {

inline constexpr uint8_t kChannelCount = 40;       // channel numbers 0..39
inline constexpr uint8_t kSkippedChannel = 22;     // same stick index as channel 0
inline constexpr uint32_t kChannelProbeWindowMs = 500;

// Tunes the stick to a stick channel index (0..38). stored: write stick parameter 0x07, which
// the stick keeps and bring-up checks (02 11 02 00 07 idx, reply 0x51); otherwise switch for
// the time being (02 09 01 00 idx, reply 0x49). 0 when the stick confirmed; 1 or 2 when the
// command was not written; kNoChannelChange (65) when no confirmation came within 500 ms;
// kReadFailed when the port failed. On failure it has shown "Cannot set RfChannel %d!" with
// the index in an "ERROR" box.
int rf_set_channel(Stick& stick, uint8_t index, bool stored);

// What the channel scan heard on one channel.
struct ChannelTally {
  uint8_t channel = 0;       // channel number 0..39
  unsigned replies = 0;      // probe replies, a sensor answering twice counts twice
  uint32_t strongest = 0;    // address of the first reply with the highest RSSI
  uint8_t rssi = 0;          // that highest RSSI
};

// The channels on which sensors answered, in scan order.
struct ChannelScanResult {
  std::array<ChannelTally, kChannelCount> channels{};
  size_t count = 0;
};

// Visits channels 0..39 except 22, probes each with a broadcast and listens 500 ms; each
// channel with replies adds one list line (Ui::add_list_line) and, when result is given, one
// entry. The list and the stick's DeviceList are emptied first, and the stick is tuned back to
// its ConfiguratorChannel on every way out. Progress "Checking RF channel %d" goes to the detail
// part. A stop request of the UI (Ui::stop_requested) ends the scan before the next channel,
// with what was found so far. 0, or the first error: the tuning code (its box already shown),
// kFrameNotWritten (31) when a probe was not written, kReadFailed when the port failed.
int rf_channel_scan(Stick& stick, DeviceList& device_list, ChannelScanResult* result = nullptr);

}  // namespace qv

// The RF channel scan's chart as both windows draw it (WindowUi::show_channel_chart): along it
// the channels 0..39, per channel a bar of the replies heard and a point at the strongest RSSI
// of a channel that answered, a bars' axis at the left and an RSSI axis at the right. A channel
// the scan never probed is told apart from a quiet one: a technician must not take it for a
// free channel. The windows only paint; every rule of what goes where is here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sensor/channel.h"

namespace qv {

// An axis from 0 to top, a grid line and a number every step (top is a multiple of step).
struct ChartAxis {
  int top = 0;
  int step = 0;
  constexpr bool operator==(const ChartAxis&) const = default;
};

// The RSSI axis runs to the top of RSSI as the stick reports it (one byte), numbered every 50.
inline constexpr ChartAxis kChartRssiAxis{255, 50};
// The channel axis: 0..39, every fifth channel numbered so that the numbers stay readable in a
// narrow window.
inline constexpr ChartAxis kChartChannelAxis{kChannelCount - 1, 5};

struct ChartChannel {
  unsigned replies = 0;         // the bar's height, 0 for none
  std::optional<uint8_t> rssi;  // the point: the strongest RSSI, when the channel answered
  // False for a channel the scan never probed: 22 (its stick channel is channel 0's), and
  // every channel the scan did not reach or finish. Such a channel has no bar and no point,
  // and is drawn apart from the quiet ones.
  bool probed = true;
  constexpr bool operator==(const ChartChannel&) const = default;
};

struct ChannelChartModel {
  std::array<ChartChannel, kChannelCount> channels{};
  // The bars' axis: up to a multiple of five, at least 5 (one reply is no full-height bar),
  // in five steps of whole replies.
  ChartAxis replies_axis{5, 1};
  ChartAxis rssi_axis = kChartRssiAxis;
  ChartAxis channel_axis = kChartChannelAxis;
};

// The chart of a scan's result. The channels in result.channels[0..count) had replies, the
// others none; a tally of a channel number outside 0..39 is left out. result.untuned names the
// stick channel of the tuning that ended the scan, result.probed how far it came whatever
// ended it (a stop, a probe not written, a port that failed): the channels from there on were
// not probed.
ChannelChartModel channel_chart_model(const ChannelScanResult& result);

}  // namespace qv

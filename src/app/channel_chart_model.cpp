#include "app/channel_chart_model.h"

#include <algorithm>

#include "link/link.h"

namespace qv {

namespace {

constexpr unsigned kRepliesUnit = 5;
constexpr ChartChannel kNotProbed{0, std::nullopt, false};
constexpr int kRepliesSteps = 5;

// The channel whose tuning ended the scan: the first in the scan's order (0..39 without 22)
// tuned with that stick channel. Channel 0 comes before 22, which shares its stick channel.
std::optional<uint8_t> channel_untuned(const ChannelScanResult& result) {
  if (!result.untuned) return std::nullopt;
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    if (c != kSkippedChannel && stick_channel_index(c) == *result.untuned) return c;
  }
  return std::nullopt;
}

ChartAxis replies_axis_for(unsigned most) {
  const unsigned top =
      std::max(kRepliesUnit, (most + kRepliesUnit - 1) / kRepliesUnit * kRepliesUnit);
  return {static_cast<int>(top), static_cast<int>(top) / kRepliesSteps};
}

}  // namespace

ChannelChartModel channel_chart_model(const ChannelScanResult& result) {
  ChannelChartModel model;
  unsigned most = 0;
  for (size_t i = 0; i < result.count && i < result.channels.size(); ++i) {
    const ChannelTally& t = result.channels[i];
    if (t.channel >= kChannelCount) continue;
    ChartChannel& c = model.channels[t.channel];
    c.replies = t.replies;
    c.rssi = t.rssi;
    most = std::max(most, t.replies);
  }
  model.replies_axis = replies_axis_for(most);

  // A failed tuning names its channel; a stop or a failure after the tuning only ends the count.
  const uint8_t reached = std::min(channel_untuned(result).value_or(kChannelCount), result.probed);
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    if (c == kSkippedChannel || c >= reached) model.channels[c] = kNotProbed;
  }
  return model;
}

}  // namespace qv

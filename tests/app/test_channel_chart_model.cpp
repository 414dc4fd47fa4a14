// The RF channel scan's chart as both windows draw it: its axes, and per channel its bar, its
// point and whether the scan probed it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

#include "app/channel_chart_model.h"

namespace qv {
namespace {

ChannelScanResult heard(std::initializer_list<ChannelTally> tallies,
                        std::optional<uint8_t> untuned = std::nullopt,
                        uint8_t probed = kChannelCount) {
  ChannelScanResult r;
  for (const ChannelTally& t : tallies) r.channels[r.count++] = t;
  r.untuned = untuned;
  r.probed = probed;
  return r;
}

// The most replies on one channel, and the bars' axis it gives. The RSSI and channel axes are
// the same whatever the scan heard.
TEST(ChannelChartModel, TheRepliesAxisRisesInFivesAndTheOthersStay) {
  // clang-format off
  const struct { unsigned most; ChartAxis replies; } kCases[] = {
    {0,   {5, 1}},     // nothing heard: still five whole steps
    {1,   {5, 1}},     // one reply is no full-height bar
    {5,   {5, 1}},
    {6,   {10, 2}},
    {23,  {25, 5}},
    {100, {100, 20}},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.most);
    // The most replies come after a channel with fewer.
    const ChannelScanResult r =
        c.most == 0 ? heard({}) : heard({{7, 1, 0x11, 40}, {30, c.most, 0x22, 90}});
    const ChannelChartModel m = channel_chart_model(r);
    EXPECT_EQ(m.replies_axis, c.replies);
    EXPECT_EQ(m.rssi_axis, (ChartAxis{255, 50}));
    EXPECT_EQ(m.channel_axis, (ChartAxis{39, 5}));
  }
}

// What the scan found and the stick channel of a failed tuning; the channels drawn with bars
// and points, and the first channel the scan did not reach (40: it reached them all). Channel
// 22 is never probed; every channel from the first not reached on is not probed either.
TEST(ChannelChartModel, ChannelsTheScanDidNotProbeAreToldApartFromQuietOnes) {
  const ChannelTally on3{3, 2, 0x0012AB34, 200};
  const ChannelTally on17{17, 1, 0x0BEEF001, 120};
  // clang-format off
  const struct {
    const char* what;
    ChannelScanResult result;
    uint8_t first_not_reached;
  } kCases[] = {
    {"a whole scan",                        heard({on3, on17}),      40},
    {"nothing heard",                       heard({}),               40},
    {"tuning channel 10 failed",            heard({on3}, 9),         10},
    {"tuning channel 23 failed",            heard({on3, on17}, 22),  23},
    {"tuning channel 0 failed: none probed", heard({}, 21),          0},
    {"tuning the last channel failed",      heard({on17}, 38),       39},
    {"stopped after channel 17",            heard({on3, on17}, std::nullopt, 18), 18},
    {"the port failed on channel 5",        heard({on3}, std::nullopt, 5),        5},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const ChannelChartModel m = channel_chart_model(c.result);
    for (uint8_t ch = 0; ch < kChannelCount; ++ch) {
      SCOPED_TRACE(int{ch});
      const bool probed = ch != 22 && ch < c.first_not_reached;
      EXPECT_EQ(m.channels[ch].probed, probed);
      ChartChannel want{0, std::nullopt, probed};
      for (size_t i = 0; i < c.result.count; ++i) {
        const ChannelTally& t = c.result.channels[i];
        if (t.channel == ch) want = {t.replies, t.rssi, true};
      }
      EXPECT_EQ(m.channels[ch], want);
    }
  }
}

// Only the tuning back to the configurator's channel failed: the scan itself probed every
// channel but 22.
TEST(ChannelChartModel, AFailedTuningBackLeavesTheScanWhole) {
  ChannelScanResult r = heard({{5, 1, 0x01, 70}});
  r.untuned_back = 4;
  const ChannelChartModel m = channel_chart_model(r);
  for (uint8_t ch = 0; ch < kChannelCount; ++ch) EXPECT_EQ(m.channels[ch].probed, ch != 22) << +ch;
  EXPECT_EQ(m.channels[5], (ChartChannel{1, 70, true}));
}

// A tally of a channel number outside 0..39 has no column and does not raise the axis.
TEST(ChannelChartModel, ATallyOutsideTheChannelsIsLeftOut) {
  const ChannelChartModel m = channel_chart_model(heard({{40, 30, 0x01, 70}, {2, 1, 0x02, 60}}));
  EXPECT_EQ(m.replies_axis, (ChartAxis{5, 1}));
  EXPECT_EQ(m.channels[2], (ChartChannel{1, 60, true}));
  for (uint8_t ch = 0; ch < kChannelCount; ++ch) {
    if (ch == 2) continue;
    EXPECT_EQ(m.channels[ch].replies, 0u) << +ch;
  }
}

}  // namespace
}  // namespace qv

// What a site run needs to send a channel's firmware once, by broadcast, to the sensors that
// need it, and to nobody else. Internal to src/site; data only, no radio, no printing.
//
// A broadcast reaches every sensor on the channel that carries the configurator's PIN: sensors
// outside the plan (a neighbouring site, the opposite carriageway, a spare in the van) and rows
// that must not take this image alike. So the run never broadcasts on a plan's channel: the
// group is moved to a quiet channel first, one sensor at a time, by addressed channel settings,
// and the broadcast goes out only when a scan there finds the group and nobody else. The quiet
// channel is one no row of the plan and no sensor the ledger saw at the site uses, among the
// channels the site's last complete RF channel scan heard least on. A sensor that answers no
// scan cannot be seen anywhere: choosing a channel that nobody was ever seen on is the best
// that can be done about it, and a group is never broadcast to where the plan's sensors live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "sensor/channel.h"
#include "site/site_plan.h"

namespace qv {

// The rows of one channel that need the same image and hear the same requests: one broadcast
// can serve them. rows: places in the plan, in the plan's order.
struct BroadcastGroup {
  uint8_t channel = 0;
  uint32_t firmware_crc = 0;
  std::optional<int32_t> pin;
  std::vector<size_t> rows;
};

// The plan's rows at `candidates` (places in plan.rows, each needing its image) grouped by
// channel, image and PIN, in the order of their first row.
std::vector<BroadcastGroup> broadcast_groups(const SitePlan& plan,
                                             const std::vector<size_t>& candidates);

// How busy each channel is, as far as anyone knows: replies per channel (channel number 0..39)
// of the site's last complete RF channel scan in the ledger, or of `survey` when one was made
// for this run; none when neither exists.
struct ChannelUse {
  std::array<unsigned, kChannelCount> replies{};
  bool known = false;
};
ChannelUse recorded_channel_use(const std::vector<LedgerEvent>& events);
ChannelUse channel_use_of(const ChannelScanResult& survey);

// The quiet channel for a group: not a channel (by the stick's channel index, so 0 and 22 are
// one) that a plan row names or that a sensor the ledger saw (`seen`) was on, not channel 0
// (the factory's: every new sensor listens there) nor 22 (its stick channel; the RF channel
// scan never listens there), and among the rest one with the fewest replies
// (the lowest number of those). None when no channel is left or the use is not known.
std::optional<uint8_t> quiet_channel(const SitePlan& plan, const std::vector<LedgerEvent>& events,
                                     const ChannelUse& use);

// The channel the sensor was last moved to by a channel setting it acknowledged (a
// channel-change event to the sensor with code 0), among events (oldest first); none when it
// never was.
std::optional<uint8_t> recorded_channel_move(const std::vector<LedgerEvent>& events,
                                             uint32_t address);

}  // namespace qv

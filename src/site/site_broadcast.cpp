#include "site/site_broadcast.h"

#include <algorithm>
#include <tuple>

#include "ledger/ledger_payload.h"
#include "link/link.h"

namespace qv {

namespace {

LedgerJson payload_of(const LedgerEvent& e) {
  LedgerJson j = parse_ledger_payload(e.payload);
  return j.is_object() ? j : LedgerJson::object();
}

bool valid_channel(int64_t channel) { return channel >= 0 && channel < kChannelCount; }

}  // namespace

std::vector<BroadcastGroup> broadcast_groups(const SitePlan& plan,
                                             const std::vector<size_t>& candidates) {
  std::vector<BroadcastGroup> groups;
  for (const size_t i : candidates) {
    const SiteRow& row = plan.rows[i];
    const auto same = [&row](const BroadcastGroup& g) {
      return std::tie(g.channel, g.firmware_crc, g.pin) ==
             std::tie(row.channel, row.firmware_crc, row.pin);
    };
    auto group = std::find_if(groups.begin(), groups.end(), same);
    if (group == groups.end()) {
      groups.push_back({row.channel, row.firmware_crc, row.pin, {}});
      group = groups.end() - 1;
    }
    group->rows.push_back(i);
  }
  return groups;
}

ChannelUse recorded_channel_use(const std::vector<LedgerEvent>& events) {
  ChannelUse use;
  for (const LedgerEvent& e : events) {
    if (e.kind != "channel-scan") continue;
    const LedgerJson p = payload_of(e);
    // A scan that ended early (a tuning failed) heard only part of the band.
    if (payload_int(p, "code", -1) != 0 || !payload_member(p, "untuned").is_null()) continue;
    const LedgerJson& channels = payload_member(p, "channels");
    if (!channels.is_array()) continue;
    ChannelUse now;
    now.known = true;
    for (const LedgerJson& c : channels) {
      if (!c.is_object()) continue;
      const std::optional<int64_t> channel = payload_integer(c, "channel");
      const std::optional<int64_t> replies = payload_integer(c, "replies");
      if (channel && valid_channel(*channel) && replies && *replies > 0)
        now.replies[static_cast<size_t>(*channel)] += static_cast<unsigned>(*replies);
    }
    use = now;  // the last complete one
  }
  return use;
}

ChannelUse channel_use_of(const ChannelScanResult& survey) {
  ChannelUse use;
  use.known = !survey.untuned && survey.probed == kChannelCount;  // heard the whole band
  for (size_t k = 0; k < survey.count; ++k) {
    const ChannelTally& t = survey.channels[k];
    if (t.channel < kChannelCount) use.replies[t.channel] += t.replies;
  }
  return use;
}

std::optional<uint8_t> quiet_channel(const SitePlan& plan, const std::vector<LedgerEvent>& events,
                                     const ChannelUse& use) {
  if (!use.known) return std::nullopt;
  std::array<bool, 64> taken{};  // by stick channel index
  for (const SiteRow& row : plan.rows) taken[stick_channel_index(row.channel)] = true;
  for (const LedgerEvent& e : events) {
    if (e.kind != "seen") continue;
    const std::optional<int64_t> channel = payload_integer(payload_of(e), "channel");
    if (channel && valid_channel(*channel))
      taken[stick_channel_index(static_cast<uint8_t>(*channel))] = true;
  }
  std::optional<uint8_t> best;
  for (uint8_t c = 0; c < kChannelCount; ++c) {
    // Channel 0 is where every sensor fresh from the factory listens, a spare in the van too.
    if (c == 0 || c == kSkippedChannel || taken[stick_channel_index(c)]) continue;
    if (!best || use.replies[c] < use.replies[*best]) best = c;
  }
  return best;
}

std::optional<uint8_t> recorded_channel_move(const std::vector<LedgerEvent>& events,
                                             uint32_t address) {
  std::optional<uint8_t> moved;
  for (const LedgerEvent& e : events) {
    if (e.kind != "channel-change" || e.address != address) continue;
    const LedgerJson p = payload_of(e);
    const std::optional<int64_t> channel = payload_integer(p, "channel");
    if (payload_int(p, "code", -1) != 0 || payload_text(p, "target") != "sensor" || !channel ||
        !valid_channel(*channel))
      continue;
    moved = static_cast<uint8_t>(*channel);
  }
  return moved;
}

}  // namespace qv

// What the check and the run share on the radio: visiting a channel, the row's PIN while it is
// worked on, reading a profile's parts. Internal to src/site.
#pragma once

#include <cstdint>
#include <optional>

#include "app/settings_profile.h"
#include "app/stick_session.h"
#include "sensor/device_list.h"
#include "site/site_plan.h"

namespace qv {

// Tunes the stick to channel for the time being (nothing when it is there already) and scans
// it. The result code of the tuning or the scan.
int visit_channel(StickSession& session, uint8_t channel);

// The scan's record of address in the session's list, as a copy.
std::optional<DeviceRecord> scanned_record(const StickSession& session, uint32_t address);

// The configurator's PIN for the time a row is worked on: the row's PIN when it has one; the
// one in effect before comes back at the end of the scope.
class RowPin {
 public:
  RowPin(StickSession& session, const SiteRow& row);
  ~RowPin();
  RowPin(const RowPin&) = delete;
  RowPin& operator=(const RowPin&) = delete;

 private:
  StickSession& session_;
  int32_t before_;
};

// Puts the stick back on the configurator's channel; 0 or the tuning's code.
int tune_back(StickSession& session, uint8_t channel);

// Reads the parts the profile holds into session.sensor_settings: 0 or the first failure.
int read_profile_parts(StickSession& session, const DeviceRecord& target,
                       const ProfileDocument& profile);

}  // namespace qv

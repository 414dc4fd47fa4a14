/*
 * Moves the stick between channels, swaps in a row's PIN and reads the settings parts a profile
 * holds, all on the StickSession its callers share. The first code that is not 0 goes straight
 * back to the caller.
 */
#include "site/site_radio.h"

#include "app/operations.h"
#include "link/result_codes.h"

namespace qv {

int visit_channel(StickSession& session, uint8_t channel) {
  if (session.stick.ConfiguratorChannel != channel) {
    // A tuning that fails returns here, so no scan runs on the wrong channel.
    if (const int rc = set_configurator_channel(session, nullptr, channel, false)) return rc;
  }
  return command_scan(session);
}

std::optional<DeviceRecord> scanned_record(const StickSession& session, uint32_t address) {
  const DeviceRecord* r = device_list_find(session.device_list, address);
  if (!r) return std::nullopt;
  return *r;
}

RowPin::RowPin(StickSession& session, const SiteRow& row)
    : session_(session), before_(session.stick.ConfiguratorPin) {
  if (row.pin) session_.stick.ConfiguratorPin = *row.pin;
}

// Runs on every way out of the scope, so an early return on a failed step restores the PIN too.
RowPin::~RowPin() { session_.stick.ConfiguratorPin = before_; }

int tune_back(StickSession& session, uint8_t channel) {
  if (session.stick.ConfiguratorChannel == channel) return kOk;
  return set_configurator_channel(session, nullptr, channel, false);
}

int read_profile_parts(StickSession& session, const DeviceRecord& target,
                       const ProfileDocument& profile) {
  const SettingsPartSet parts = profile.parts();
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (!parts.has(part)) continue;
    if (const int rc = command_read_settings(session, target, part)) return rc;
  }
  return kOk;
}

}  // namespace qv

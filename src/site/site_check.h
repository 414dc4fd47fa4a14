// `site check`: where the site stands against its plan, with nothing written to a sensor.
//
// Every channel the plan names is visited (the stick tuned there for the time being, as the
// RF channel scan does, and tuned back to the configurator's channel at the end): a scan finds
// the sensors, and each planned sensor found has the parts of its profile read and compared.
// Sensors the scans find that the plan does not name are listed. The reads and scans reach the
// ledger as any other do. Data only, no printing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/settings_difference.h"
#include "app/stick_session.h"
#include "ledger/ledger.h"
#include "sensor/device_list.h"
#include "site/site_ledger.h"
#include "site/site_plan.h"

namespace qv {

enum class FirmwareState : uint8_t {
  kNotPlanned,  // the row plans no firmware
  kAsPlanned,   // runs the planned version
  kDiffers,     // runs another version, or waits in its bootloader
  kUnknown,     // the planned version is not known (neither the plan nor the ledger says)
};
// "as planned", "differs", "unknown", "-".
std::string_view firmware_state_word(FirmwareState state);
// Where the sensor of `found` stands against the planned version.
FirmwareState firmware_state(const DeviceRecord& found, const PlannedVersion& planned);

struct RowCheck {
  const SiteRow* row = nullptr;
  std::optional<DeviceRecord> found;  // the scan's record; none: missing
  PlannedVersion planned;
  FirmwareState firmware = FirmwareState::kNotPlanned;
  // The settings against the profile (a: the sensor's, b: the profile's), when read.
  bool settings_read = false;
  int read_code = 0;  // the read's failure, 0 otherwise
  SettingsDifference settings;
  // Found, the firmware as planned (or none planned), and the settings read and equal.
  bool at_target() const;
};

struct SiteCheck {
  std::vector<RowCheck> rows;               // in the plan's order
  std::vector<DeviceRecord> unplanned;      // found on a planned channel, not in the plan
  std::vector<uint8_t> unplanned_channels;  // the channel each was found on
  int code = 0;  // a tuning or scan that failed (its result code), else 0
  bool all_at_target() const;
};

// A row's firmware and settings as the tables show them: "3.4.0_320 as planned", "3.3.9_310
// differs (plan 3.4.0_320)"; "equal", "differs: left_enable, right_sensitivity", "-" where the
// plan has nothing or the sensor is missing.
std::string check_firmware_text(const RowCheck& check);
std::string check_settings_text(const RowCheck& check);

// events: the ledger's (the site's), for the planned versions.
SiteCheck check_site(StickSession& session, const SitePlan& plan,
                     const std::vector<LedgerEvent>& events);

}  // namespace qv

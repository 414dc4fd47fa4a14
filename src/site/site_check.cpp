/*
 * Compares a site plan with what the radio hears and turns the outcome into table text. check_site
 * makes one RowCheck per plan row, then visits the planned channels in turn; check_row fills in
 * the rows of the tuned channel from the session's scan results and sensor settings. Verdicts and
 * texts are derived later from those stored fields alone, without the radio. Each RowCheck points
 * into the plan, which must therefore outlive the result.
 */
#include "site/site_check.h"

#include <algorithm>
#include <cstring>

#include "app/settings_profile.h"
#include "link/result_codes.h"
#include "site/site_radio.h"

namespace qv {

std::string_view firmware_state_word(FirmwareState state) {
  switch (state) {
    case FirmwareState::kAsPlanned:
      return "as planned";
    case FirmwareState::kDiffers:
      return "differs";
    case FirmwareState::kUnknown:
      return "unknown";
    case FirmwareState::kNotPlanned:
      break;
  }
  return "-";
}

// The plan's side is decided first, so a sensor in its bootloader still gives kUnknown when the
// planned version is unknown.
FirmwareState firmware_state(const DeviceRecord& found, const PlannedVersion& planned) {
  switch (planned.source) {
    case VersionSource::kNone:
      return FirmwareState::kNotPlanned;
    case VersionSource::kUnknown:
      return FirmwareState::kUnknown;
    case VersionSource::kPlan:
    case VersionSource::kLedger:
      break;
  }
  // A sensor in its bootloader shows "BL " before the version: it runs nothing.
  return !found.in_bootloader && planned.version == found.firmware_version.data()
             ? FirmwareState::kAsPlanned
             : FirmwareState::kDiffers;
}

// A bootloader sensor with a profile fails here through settings_read, even when no firmware is
// planned.
bool RowCheck::at_target() const {
  if (!found) return false;
  if (firmware != FirmwareState::kNotPlanned && firmware != FirmwareState::kAsPlanned) return false;
  if (row->profile) return settings_read && read_code == 0 && settings.empty();
  return true;
}

// The code test matters because a plan without rows passes all_of.
bool SiteCheck::all_at_target() const {
  return code == 0 &&
         std::all_of(rows.begin(), rows.end(), [](const RowCheck& r) { return r.at_target(); });
}

namespace {

// A missing sensor returns early and keeps firmware at kNotPlanned, even if the plan names a
// version, so readers must test found as well.
void check_row(StickSession& session, const std::vector<LedgerEvent>& events, RowCheck& check) {
  const SiteRow& row = *check.row;
  check.found = scanned_record(session, row.address);
  check.planned = planned_version(row, events);
  if (!check.found) return;
  check.firmware = firmware_state(*check.found, check.planned);
  if (!row.profile || check.found->in_bootloader) return;
  const RowPin pin(session, row);
  check.settings_read = true;
  check.read_code = read_profile_parts(session, *check.found, *row.profile);
  // After a failed read settings stays empty, which looks like "equal"; read_code has to be
  // checked first.
  if (check.read_code == kOk)
    check.settings = plan_profile_apply(*row.profile, session.sensor_settings).changes;
}

}  // namespace

SiteCheck check_site(StickSession& session, const SitePlan& plan,
                     const std::vector<LedgerEvent>& events) {
  SiteCheck out;
  for (const SiteRow& row : plan.rows) {
    RowCheck check;
    check.row = &row;
    out.rows.push_back(std::move(check));
  }
  const uint8_t home = session.stick.ConfiguratorChannel;
  for (const uint8_t channel : plan.channels()) {
    // Rows on channels not reached keep found empty and look missing; only the non-zero code tells
    // the difference.
    if (const int rc = visit_channel(session, channel)) {
      out.code = rc;
      break;
    }
    // A copy: the reads below leave the list alone, but the check must not depend on it.
    const DeviceList seen = session.device_list;
    for (RowCheck& check : out.rows)
      if (check.row->channel == channel) check_row(session, events, check);
    for (size_t i = 0; i < seen.count; ++i) {
      const SiteRow* planned = plan.row_of(seen.records[i].address);
      // A planned sensor heard on another channel than its own is not where the plan says.
      if (!planned) {
        out.unplanned.push_back(seen.records[i]);
        out.unplanned_channels.push_back(channel);
      }
    }
  }
  // Runs after a failed visit too, but the earlier failure's code is kept.
  if (const int rc = tune_back(session, home); rc != kOk && out.code == kOk) out.code = rc;
  return out;
}

std::string check_firmware_text(const RowCheck& c) {
  if (c.firmware == FirmwareState::kNotPlanned || !c.found) return "-";
  const std::string now = c.found->firmware_version.data();
  switch (c.firmware) {
    case FirmwareState::kAsPlanned:
      return now + " as planned";
    case FirmwareState::kDiffers:
      return now + " differs (plan " + c.planned.version + ")";
    default:
      return now + " unknown (plan's version)";
  }
}

// The order of the tests matters: an unread or failed row also has empty settings and would
// otherwise show "equal".
std::string check_settings_text(const RowCheck& c) {
  if (!c.row->profile || !c.found) return "-";
  if (!c.settings_read) return "not read (bootloader)";
  if (c.read_code != 0) return "read failed (error " + std::to_string(c.read_code) + ")";
  if (c.settings.empty()) return "equal";
  std::string names;
  for (const FieldDifference& d : c.settings.fields)
    names += (names.empty() ? "" : ", ") + std::string(d.field->name);
  return "differs: " + names;
}

}  // namespace qv

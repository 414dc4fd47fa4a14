// What the ledger tells the work on a site, and what that work adds to it.
//
// A firmware file does not state its version. Once an image has been flashed into a sensor and
// confirmed, the ledger holds both the image's CRC-32 (the flash event) and the version the
// sensor ran afterwards (its flash-confirmation), so the version an image brings is known from
// then on, for every row that plans the same file. Each row a run finishes leaves a site-row
// event with its target (what the row asks for) and its outcome, so a second run tells the rows
// that reached the same target (and are still there) from the ones it has to work on. Data only, no printing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"
#include "site/site_plan.h"

namespace qv {

inline constexpr std::string_view kSiteRowKind = "site-row";

// The version ("3.4.0_320") the sensor ran after the last confirmed addressed flash of an image
// with this CRC-32 among events (oldest first); empty when the ledger knows none.
std::string version_after_flash(const std::vector<LedgerEvent>& events, uint32_t crc);

// The sensor's last flash among events when it was this image (CRC-32), addressed to it,
// succeeded (code 0), and no confirmation followed: a run that ended between the update and
// its confirming scan (killed, the computer off). Its place in events; none otherwise. The
// next run confirms that update instead of sending the image again.
std::optional<size_t> unconfirmed_flash(const std::vector<LedgerEvent>& events,
                                        uint32_t address, uint32_t crc);

// Where a row's planned version comes from.
enum class VersionSource : uint8_t { kNone, kPlan, kLedger, kUnknown };
struct PlannedVersion {
  std::string version;                          // empty unless kPlan or kLedger
  VersionSource source = VersionSource::kNone;  // kNone: the row plans no firmware
};
// The row's version column, else the ledger's (version_after_flash), else unknown.
PlannedVersion planned_version(const SiteRow& row, const std::vector<LedgerEvent>& events);

// What the row asks for as one text: its address, the firmware image's CRC-32 and version
// column, the profile's values. Two runs of the same row compare it; a changed plan row has
// another target and is worked on again.
std::string row_target(const SiteRow& row);

// True when the row's last site-row event (of its address) says it reached this same target.
bool row_reached_target(const std::vector<LedgerEvent>& events, const SiteRow& row);

// The payload of a site-row event (kinds and fields: ledger/ledger_recorder.h).
// delivery: how its image went ("addressed", "broadcast", "repaired"; empty: none was sent),
// delivery_note: why a row of a broadcast group went addressed or was repaired.
std::string site_row_payload(const std::string& plan, const SiteRow& row, bool done,
                             const std::string& reason, const std::vector<std::string>& steps,
                             const std::string& delivery = {},
                             const std::string& delivery_note = {});

}  // namespace qv

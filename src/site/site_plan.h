// A site plan: the sensors of a stretch of road and what each must end up with.
//
// One row per sensor: its address, a name (pole, kilometre), the RF channel it works on, the
// settings profile it must hold (as `profile save` writes it) and the firmware file it must run,
// optionally the firmware's version as the scan shows it ("3.4.0_320") and a PIN. Two forms:
//
//   CSV, as a spreadsheet exports it: a header row naming the columns in any order, of
//   address, name, channel, profile, firmware, pin and version (address and channel must be
//   there; the others may be missing or empty), then one line per sensor. Cells may be quoted
//   ("a, b" and "" for a quote inside); a blank line is skipped.
//
//   JSON: {"rows": [{"address": "0012ab34", "name": ..., "channel": 5, "profile": ...,
//   "firmware": ..., "pin": ..., "version": ...}, ...]} (or the bare array), the same fields.
//
// File names are relative to the plan's folder. A PIN is digits, or "$NAME": the environment
// variable NAME holds it, so a plan can be shared without the PIN. A PIN is never printed and
// never recorded; it stays in SiteRow::pin until the row is worked on.
//
// Errors name the row and the column: in CSV the row is the spreadsheet's row number (the
// header is row 1), in JSON the place in "rows" counted from 1. Data only, no printing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_profile.h"

namespace qv {

struct SiteRow {
  unsigned row = 0;  // as errors and tables name it (see above)
  uint32_t address = 0;
  std::string name;
  uint8_t channel = 0;  // 0..39, as a user enters it
  // The profile the sensor must hold; none: its settings are not part of the plan.
  std::string profile_path;  // as resolved against the plan's folder
  std::optional<ProfileDocument> profile;
  // The firmware it must run; no path: its firmware is not part of the plan.
  std::string firmware_path;
  uint32_t firmware_crc = 0;  // the file's CRC-32, as the ledger records a flash's
  uint64_t firmware_size = 0;
  std::string version;  // the version column: "3.4.0_320"; empty when not given
  std::optional<int32_t> pin;
};

struct SitePlan {
  std::string path;
  std::vector<SiteRow> rows;
  // The channels the rows name, each once, in the order of the rows.
  std::vector<uint8_t> channels() const;
  const SiteRow* row_of(uint32_t address) const;
};

// What the parse needs from the outside world: a file's bytes (or why not) and an environment
// variable (none when unset). Tests give their own.
struct SitePlanSources {
  std::function<std::optional<std::string>(const std::string& path, std::string* why)> read_file;
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // Asked every few thousand rows: true ends the reading with kSitePlanStopped (a plan of a
  // million rows takes seconds; Ctrl-C must not wait for them). None: never stopped.
  std::function<bool()> stop_requested;
};
// The error of a reading that stop_requested ended.
inline constexpr std::string_view kSitePlanStopped = "stopped while reading the plan";
// The files and the environment of this process.
SitePlanSources system_plan_sources();

struct SitePlanParse {
  std::optional<SitePlan> plan;
  std::string error;  // "row 3, column channel: must be a whole number 0..39 (got \"x\")"
};

// The plan at plan_path, whose text is given; JSON when its first non-blank byte (after a byte
// order mark) is '{' or '[', CSV otherwise. Time and memory grow with the rows and the files
// they name, each file read once however many rows name it. Every profile and firmware file is read and checked now, so that a run
// never stops halfway on a bad file; a profile's problems (fields left out) make it unusable.
SitePlanParse parse_site_plan(std::string_view text, const std::string& plan_path,
                              const SitePlanSources& sources);
// The same, reading the plan itself from sources.
SitePlanParse load_site_plan(const std::string& plan_path, const SitePlanSources& sources);

// A plan's rows as CSV with the header address,name,channel,profile,firmware,version (what
// `site export` writes; never a PIN). Cells that need it are quoted.
std::string site_plan_csv(const std::vector<SiteRow>& rows);

}  // namespace qv

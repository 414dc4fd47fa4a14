// What the ledger knows of a sensor's settings, for the work that looks back: the last settings
// write (to undo it) and the last settings read per part (to compare two sensors).
//
// A command that changes both parts writes them one after the other, and the ledger holds one
// settings-write event per part. Between two commands on a sensor the ledger always holds
// something else of that sensor (the scan's "seen", the settings read that comes before every
// write), so the settings-write events that directly follow each other among a sensor's events
// belong to one command: that is "the last write" an undo takes back.
//
// Data only, no printing: the command line and the windows present the plans their own way.
// The plan's record types are the app layer's (app/settings_difference.h): the window shows
// them without seeing the ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_difference.h"
#include "ledger/ledger.h"
#include "settings/settings.h"

namespace qv {

// The last successful settings write among one sensor's events (oldest first). None when there
// is none, or when the last one was recorded without what it replaced; *why (when given) then
// says which of the two.
std::optional<RecordedWrite> last_settings_write(const std::vector<LedgerEvent>& events,
                                                 std::string* why = nullptr);

// The plan for the write found (none: nothing recorded) and the sensor's settings now.
UndoPlan plan_undo(const std::optional<RecordedWrite>& write, const SensorSettings& now);
// The same with the sensor's events read from the ledger. A ledger that cannot be read leaves
// the plan at kNothingRecorded and says why in *problem.
UndoPlan plan_undo(Ledger& ledger, uint32_t address, const SensorSettings& now,
                   std::string* problem);

// The last successful settings read per part among one sensor's events (oldest first): the
// values and defaults of the parts read, and when.
struct RecordedReads {
  SettingsPartSet parts;
  SensorSettings settings{};
  std::string basic_time;  // empty when that part was never read
  std::string advanced_time;
  const std::string& time(SettingsPart part) const {
    return part == SettingsPart::kBasic ? basic_time : advanced_time;
  }
};
RecordedReads last_settings_reads(const std::vector<LedgerEvent>& events);

}  // namespace qv

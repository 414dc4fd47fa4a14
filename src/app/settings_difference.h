// Two settings records compared field by field through the descriptor rows (kSettingsFields):
// what an undo would put back, what a profile would change, how two sensors differ. Data only;
// the command line and the windows present it each in their own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace qv {

// Which fields of a part take part in a comparison: the values that can be written, or also
// the sensor's own defaults (which are read, never written).
enum class SettingsFieldSet : uint8_t { kWritable, kWithDefaults };

// One field whose values differ: a's value, then b's.
struct FieldDifference {
  const SettingsField* field = nullptr;
  int32_t a = 0;
  int32_t b = 0;
};

struct SettingsDifference {
  std::vector<FieldDifference> fields;  // in the order of kSettingsFields
  bool empty() const { return fields.empty(); }
  // True when a field of this part differs.
  bool touches(SettingsPart part) const;
};

// The fields of `part` whose values differ between a and b.
SettingsDifference settings_difference(const SensorSettings& a, const SensorSettings& b,
                                       SettingsPart part,
                                       SettingsFieldSet which = SettingsFieldSet::kWritable);
// The same over both parts, basic first.
SettingsDifference settings_difference(const SensorSettings& a, const SensorSettings& b,
                                       SettingsFieldSet which = SettingsFieldSet::kWritable);

// Which settings parts something covers (what a write touched, what a profile holds).
struct SettingsPartSet {
  bool basic = false;
  bool advanced = false;
  bool has(SettingsPart part) const { return part == SettingsPart::kBasic ? basic : advanced; }
  void add(SettingsPart part) { (part == SettingsPart::kBasic ? basic : advanced) = true; }
  bool empty() const { return !basic && !advanced; }
};

// "basic" or "advanced": the part's name in the ledger, the profile document and the texts.
const char* settings_part_name(SettingsPart part);
// The part of that name, or none.
std::optional<SettingsPart> settings_part_named(std::string_view name);

// A value as a person reads it: sensitivity codes also in percent ("8 (100 %)"), the special
// mode also by name ("1 (ZarizER)"), the rest as the number.
std::string settings_value_text(const SettingsField& field, int32_t value);

// ---- taking a settings write back (the plans are made in ledger/recorded_settings.h) ----

// A settings write as recorded: the parts one command wrote and what their writable fields held
// before and after it (the fields of other parts are 0).
struct RecordedWrite {
  SettingsPartSet parts;
  SensorSettings before{};
  SensorSettings after{};
  std::string time;  // the last of its events
};

// What an undo of the last write would do, given what the sensor holds now (read in the parts
// the write touched).
enum class UndoState {
  kNothingRecorded,  // no write of this sensor to take back
  kStillAsWritten,   // the sensor holds what the write left
  kChangedSince,     // the sensor holds something else: changed since by another tool or person
};

// One field as the three states show it.
struct UndoField {
  const SettingsField* field = nullptr;
  int32_t before = 0;  // what the write replaced
  int32_t after = 0;   // what the write left
  int32_t now = 0;     // what the sensor holds
};

struct UndoPlan {
  UndoState state = UndoState::kNothingRecorded;
  std::string why;                     // kNothingRecorded: the reason, for the user
  std::optional<RecordedWrite> write;  // the write taken back
  // kChangedSince: every field of the write's parts where before, after and now are not all
  // equal. kStillAsWritten: the fields the undo changes.
  std::vector<UndoField> fields;
  // What the undo writes: now with the write's "before" in its parts, the fields that change
  // (a: now, b: before), and the parts with a change (only those are written).
  SensorSettings target{};
  SettingsDifference changes;
  SettingsPartSet writes;
};

}  // namespace qv

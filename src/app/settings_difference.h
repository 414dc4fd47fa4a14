// Two settings records compared field by field through the descriptor rows (kSettingsFields):
// what an undo would put back, what a profile would change, how two sensors differ. Data only;
// the command line and the windows present it each in their own way.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace qv

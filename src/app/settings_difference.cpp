/*
 * Walks the field table once per part and collects the fields whose values differ; the
 * whole-record overload joins the results of two such passes. The remaining functions turn parts
 * and values into text, and part names back into parts.
 */
#include "app/settings_difference.h"

#include <string>

namespace qv {

bool SettingsDifference::touches(SettingsPart part) const {
  for (const FieldDifference& d : fields)
    if (d.field->part == part) return true;
  return false;
}

SettingsDifference settings_difference(const SensorSettings& a, const SensorSettings& b,
                                       SettingsPart part, SettingsFieldSet which) {
  SettingsDifference difference;
  for (const SettingsField& f : kSettingsFields) {
    if (f.part != part) continue;
    // A default cannot be written, so counting it here would let plan_profile_apply mark a part
    // for writing over it.
    if (f.is_default && which == SettingsFieldSet::kWritable) continue;
    // Stores the address of the table's own row, not of a copy; parse_profile likewise identifies
    // fields by that address.
    if (a.*f.member != b.*f.member) difference.fields.push_back({&f, a.*f.member, b.*f.member});
  }
  return difference;
}

SettingsDifference settings_difference(const SensorSettings& a, const SensorSettings& b,
                                       SettingsFieldSet which) {
  // Two passes keep basic first even if the table mixes the parts.
  SettingsDifference all = settings_difference(a, b, SettingsPart::kBasic, which);
  const SettingsDifference advanced = settings_difference(a, b, SettingsPart::kAdvanced, which);
  all.fields.insert(all.fields.end(), advanced.fields.begin(), advanced.fields.end());
  return all;
}

const char* settings_part_name(SettingsPart part) {
  return part == SettingsPart::kBasic ? "basic" : "advanced";
}

// Matches exactly, case included: "Basic" yields none, and parse_profile then refuses the
// document.
std::optional<SettingsPart> settings_part_named(std::string_view name) {
  if (name == "basic") return SettingsPart::kBasic;
  if (name == "advanced") return SettingsPart::kAdvanced;
  return std::nullopt;
}

std::string settings_value_text(const SettingsField& field, int32_t value) {
  std::string text = std::to_string(value);
  if (field.row->form == FieldForm::kPercent) {
    const int percent = settings_sensitivity_percent(value);
    // A negative percent means the code has none, so the bare number stands.
    if (percent >= 0) text += " (" + std::to_string(percent) + " %)";
  } else if (field.row->form == FieldForm::kChoiceName) {
    const std::string_view name = settings_choice_name(*field.row, value);
    if (!name.empty()) text += " (" + std::string(name) + ")";
  }
  return text;
}

}  // namespace qv

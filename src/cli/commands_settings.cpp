// The sensor's settings: printed beside its defaults, and changed field by field with --set.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/settings_difference.h"
#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "settings/settings.h"

namespace qv {

namespace {

// Finds the field that holds the sensor's own default for this one, or null when the row has none.
// The table then leaves the DEFAULT column blank.
const SettingsField* default_of(const SettingsField& field) {
  return field.row->default_member ? settings_find_field(field.row->default_name) : nullptr;
}

bool is_sensitivity(const SettingsField& f) { return f.row->form == FieldForm::kPercent; }

bool part_wanted(const SettingsParts& parts, SettingsPart part) {
  return part == SettingsPart::kBasic ? parts.basic : parts.advanced;
}

std::string settings_table(const SensorSettings& settings, uint32_t address,
                           const SettingsParts& parts) {
  char head[96];
  std::snprintf(head, sizeof head, "Settings of sensor %08lx\n%-22s %-12s %s\n",
                static_cast<unsigned long>(address), "FIELD", "VALUE", "DEFAULT");
  std::string table = head;
  for (const SettingsField& f : kSettingsFields) {
    // Default fields get no row of their own; their values appear in the DEFAULT column of the
    // field they belong to.
    if (f.is_default || !part_wanted(parts, f.part)) continue;
    const SettingsField* d = default_of(f);
    const std::string value = settings_value_text(f, settings.*f.member);
    const std::string def = d ? settings_value_text(*d, settings.*d->member) : "";
    char line[128];
    // The precision limits the copy to the name's own length, so the name needs no terminating
    // null.
    std::snprintf(line, sizeof line, "%-22.*s %-12s %s", static_cast<int>(f.name.size()),
                  f.name.data(), value.c_str(), def.c_str());
    // A row without a default would end in padding, so trailing blanks are cut before the line is
    // added.
    std::string text = line;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    table += text + "\n";
  }
  return table;
}

// Unlike the table, this keeps the default fields as entries of their own and gives the raw
// numbers, not the formatted text. The entries follow the order of kSettingsFields.
nlohmann::ordered_json settings_json(const SensorSettings& settings, const SettingsParts& parts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const SettingsField& f : kSettingsFields)
    if (part_wanted(parts, f.part)) j[std::string(f.name)] = settings.*f.member;
  return j;
}

const char* part_name(SettingsPart part) {
  return part == SettingsPart::kBasic ? "basic" : "advanced";
}

// Reads the parts, assigns the --set values and writes back the parts they touch, in the
// order basic, advanced. The exit status; *saved lists the parts written before a failure.
int read_change_and_save(const CliContext& cx, const DeviceRecord& target,
                         const SettingsParts& parts, std::vector<SettingsPart>* saved) {
  // Whole parts are read before any value is assigned, so the fields that --set does not name hold
  // the sensor's values when the part is saved.
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (!part_wanted(parts, part)) continue;
    if (const int rc = command_read_settings(cx.session, target, part)) return exit_code_for(rc);
  }
  // What is written is tracked apart from what is read. With --advanced and a --set of one basic
  // field, both parts are read but only basic is saved.
  SettingsParts written;
  for (const std::string& s : cx.args.sets) {
    SettingsPart part = SettingsPart::kBasic;
    SensorSettings& settings = cx.session.sensor_settings;
    // All assignments are made before the first save, so leaving here means the sensor has not
    // been changed.
    if (settings_assign(settings, s, &part) != kFieldOk) return kExitUsage;  // checked
    (part == SettingsPart::kBasic ? written.basic : written.advanced) = true;
  }
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (!part_wanted(written, part)) continue;
    if (const int rc = command_save_settings(cx.session, target, part)) return exit_code_for(rc);
    // Added only after the save succeeded. If basic is saved and advanced then fails, the list
    // holds just basic, which is what report_partly_saved tells the user.
    saved->push_back(part);
  }
  return kExitOk;
}

// A --set run that failed after a part was written: the sensor holds changes all the same, so
// the user is told which. With --json the error document says it too ("saved": [...]).
int report_partly_saved(const CliContext& cx, int status, const std::vector<SettingsPart>& saved) {
  // The JSON document is printed even when nothing was saved; "saved" is then an empty array.
  if (cx.args.json) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const SettingsPart part : saved) parts.push_back(part_name(part));
    print_result(cx, json_text({{"error", json_error(status)}, {"saved", parts}}));
  }
  if (saved.empty()) return status;
  cx.ui.finish();
  // Naming the first entry is enough: there are two parts, and had both been saved there would be
  // no failure to report.
  std::fprintf(cx.io.err, "qorvemo: the %s settings were saved before the failure\n",
               part_name(saved.front()));
  std::fflush(cx.io.err);
  return status;
}

}  // namespace

// Picks the parts a run has to read. No --set gives basic; a --set of an advanced field alone
// gives only advanced; --advanced adds that part in either case. Names that match no field are
// skipped here, as settings_assignment_problem is what reports them. Text without '=' is looked up
// whole.
SettingsParts settings_parts_for(const CliArgs& args) {
  SettingsParts parts;
  for (const std::string& s : args.sets) {
    const SettingsField* f = settings_find_field(std::string_view(s).substr(0, s.find('=')));
    if (!f) continue;
    (f->part == SettingsPart::kBasic ? parts.basic : parts.advanced) = true;
  }
  if (args.sets.empty()) parts.basic = true;
  if (args.advanced) parts.advanced = true;
  return parts;
}

// Compares the fields the names resolve to, not the texts. For a=1, b=2, a=3 the third entry meets
// the first, and the message quotes both. An empty string means no field is repeated.
std::string settings_repeated_field_problem(const std::vector<std::string>& assignments) {
  for (size_t i = 0; i < assignments.size(); ++i) {
    const SettingsField* f =
        settings_find_field(std::string_view(assignments[i]).substr(0, assignments[i].find('=')));
    // An unknown name gives a null field and skips the loop; otherwise two unknown names would
    // count as the same field.
    for (size_t k = 0; f && k < i; ++k) {
      const std::string& earlier = assignments[k];
      if (settings_find_field(std::string_view(earlier).substr(0, earlier.find('='))) != f)
        continue;
      return "--set " + std::string(f->name) + " is given twice (" + earlier + " and " +
             assignments[i] + "): give each field once";
    }
  }
  return "";
}

// Tries the assignment on a scratch copy, so the session's settings stay untouched and no sensor
// is needed. Returns the message for the user, or an empty string when the assignment is good.
std::string settings_assignment_problem(const std::string& assignment) {
  SensorSettings scratch;
  const int rc = settings_assign(scratch, assignment);
  if (rc == kFieldOk) return "";
  const std::string name = assignment.substr(0, assignment.find('='));
  const SettingsField* f = settings_find_field(name);
  // Stays empty for an unknown field, which lets the default case leave the range out of its
  // message.
  std::string range;
  if (f) range = std::to_string(f->min) + ".." + std::to_string(f->max);
  switch (rc) {
    case kFieldUnknown: {
      std::string names;
      for (const SettingsField& g : kSettingsFields) {
        // The sensor's defaults cannot be assigned, so they are not offered as choices.
        if (g.is_default) continue;
        if (!names.empty()) names += ", ";
        names += g.name;
      }
      return "--set " + assignment + ": no field \"" + name + "\"; the fields are " + names;
    }
    case kFieldReadOnly:
      return "--set " + assignment + ": " + name +
             " is the sensor's own default and is never written";
    case kFieldOutOfRange:
      return "--set " + assignment + ": " + name + " must lie in " + range +
             (f && is_sensitivity(*f) ? " (a sensitivity code: 7 = 110 % .. 17 = 10 %)" : "");
    default:
      return "--set " + assignment + ": write FIELD=VALUE with a whole number" +
             (range.empty() ? "" : " (" + name + ": " + range + ")");
  }
}

// Resolves the sensor, turns away one in its bootloader before any settings are read, then reads,
// changes and saves, and prints the result. The target pointer refers into the local found, which
// must outlive the calls that use it.
int cmd_settings(const CliContext& cx) {
  const CliTarget found = find_target(cx);
  if (!found.record) return found.status;
  const DeviceRecord* target = &*found.record;
  if (refuse_bootloader(target)) return exit_code_for(kCommandRefused);

  const SettingsParts parts = settings_parts_for(cx.args);
  std::vector<SettingsPart> saved;
  // Without --set nothing was written, so the status alone is enough; with --set the user must
  // also learn which part the sensor already took.
  if (const int status = read_change_and_save(cx, *target, parts, &saved); status != kExitOk)
    return cx.args.sets.empty() ? status : report_partly_saved(cx, status, saved);

  // After a --set run these are the session's values with the assignments made; this function does
  // not read them back from the sensor before printing.
  const SensorSettings& settings = cx.session.sensor_settings;
  const std::string text = cx.args.json ? json_text(settings_json(settings, parts))
                                        : settings_table(settings, target->address, parts);
  print_result(cx, text);
  return kExitOk;
}

}  // namespace qv

// The "&Record" popup's commands that act on the sensors and the record: Undo Last Change,
// Save Profile, Apply Profile and Commissioning Report. They follow the command line's `undo`,
// `profile save`, `profile apply` and `report`: the plans are the app layer's and the record's
// (app/settings_profile.h, RecordAccess), the reads and writes are app/operations.h's and reach
// the record as every other does; here they are shown as tables and asked about in boxes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/settings_profile.h"
#include "app/window_model.h"
#include "platform/files.h"

namespace qv {

namespace {

constexpr SettingsPart kParts[] = {SettingsPart::kBasic, SettingsPart::kAdvanced};

std::string sensor_name(uint32_t address) {
  char text[40];
  std::snprintf(text, sizeof text, "kervan Sensor [%08lx]", static_cast<unsigned long>(address));
  return text;
}

void warning_box(const std::string& text) {
  ui().message_box(text, "Warning", BoxIcon::Warning, BoxButtons::Ok);
}
void error_box(const std::string& text) {
  ui().message_box(text, "Error", BoxIcon::Error, BoxButtons::Ok);
}
void info(const std::string& text) {
  ui().message_box(text, "Info", BoxIcon::Information, BoxButtons::Ok);
}
bool ask(const std::string& question, const char* caption) {
  return ui().message_box(question, caption, BoxIcon::Question, BoxButtons::YesNo) ==
         BoxAnswer::Yes;
}

template <size_t N>
TableDialog table_of(std::string title, const std::array<std::string_view, N>& headers) {
  TableDialog table{std::move(title), {}, {}};
  for (std::string_view h : headers) table.headers.emplace_back(h);
  return table;
}

// A table of the fields that change: part, field, the value now, the value written.
TableDialog change_table(std::string title, const std::array<std::string_view, 4>& headers,
                         const SettingsDifference& changes) {
  TableDialog table = table_of(std::move(title), headers);
  for (const FieldDifference& d : changes.fields)
    table.rows.push_back({settings_part_name(d.field->part), std::string(d.field->name),
                          settings_value_text(*d.field, d.a), settings_value_text(*d.field, d.b)});
  return table;
}

// One "part field: value" line per field, for a box.
std::string field_lines(const SettingsDifference& difference) {
  std::string lines;
  for (const FieldDifference& d : difference.fields)
    lines += "\n" + std::string(settings_part_name(d.field->part)) + " " +
             std::string(d.field->name) + ": " + settings_value_text(*d.field, d.a) + " (written " +
             settings_value_text(*d.field, d.b) + ")";
  return lines;
}

}  // namespace

bool WindowModel::read_parts(const DeviceRecord& sensor, SettingsPartSet parts) {
  Busy busy(*this, false);
  const BusyHook show_busy = [&](bool on) { busy.set(on); };
  for (const SettingsPart part : kParts) {
    if (parts.has(part) && command_read_settings(session_, sensor, part, show_busy) != 0)
      return false;
  }
  return true;
}

void WindowModel::write_settings(const DeviceRecord& sensor, const SensorSettings& settings,
                                 SettingsPartSet parts, const std::string& done_text) {
  SettingsWriteOutcome outcome;
  {
    Busy busy(*this, false);
    busy.set(true);
    outcome = command_write_settings_parts(session_, sensor, settings, parts);
  }
  if (outcome.code != 0) return;  // the failed exchange has shown its box
  if (!outcome.kept.empty()) {
    warning_box(sensor_name(sensor.address) +
                " reads back other values than were written:" + field_lines(outcome.kept));
    return;
  }
  info(done_text);
}

// As `qorvemo undo`: the sensor is read in the parts the write touched, and only the parts
// with a change are written. A sensor changed since (by another tool or person) is shown in
// its three states and written only when the user says so.
void WindowModel::undo_last_change() {
  if (!record_) return;
  const DeviceRecord* selected = select_one_sensor(true);
  if (!selected) return;
  const DeviceRecord sensor = *selected;
  const std::string name = sensor_name(sensor.address);
  std::optional<RecordedWrite> write;
  std::string why;
  if (const std::string problem = record_->last_write(sensor.address, &write, &why);
      !problem.empty()) {
    warning_box("Cannot read the record: " + problem);
    return;
  }
  if (!write) {
    info("Nothing to undo for " + name + ": " + why + ".");
    return;
  }
  if (!read_parts(sensor, write->parts)) return;
  const UndoPlan plan = record_->plan_undo(write, session_.sensor_settings);
  if (plan.state == UndoState::kChangedSince) {
    TableDialog table = table_of(name + " changed since " + write->time, kChangedSinceHeaders);
    for (const UndoField& f : plan.fields)
      table.rows.push_back({settings_part_name(f.field->part), std::string(f.field->name),
                            settings_value_text(*f.field, f.before),
                            settings_value_text(*f.field, f.after),
                            settings_value_text(*f.field, f.now)});
    ui_.show_table(table);
    if (plan.changes.empty()) {
      info(name + " holds the settings from before its last write: nothing to write.");
      return;
    }
    if (!ask(name + " holds other values than its last recorded settings write (" + write->time +
                 ") left.\n\nWrite the values from before that write all the same?",
             "Undo"))
      return;
  } else {
    if (plan.changes.empty()) {
      info(name + " holds the settings from before its last write: nothing to write.");
      return;
    }
    ui_.show_table(change_table("Undo the write of " + write->time + " on " + name, kUndoHeaders,
                                plan.changes));
    if (!ask("Write these values back to " + name + "?", "Undo")) return;
  }
  write_settings(sensor, plan.target, plan.writes,
                 name + " holds the settings from before that write again.");
}

// As `qorvemo profile save`, with the file chosen first: the sensor's basic and advanced
// settings are read and kept, the file replaced only once the new one is complete.
void WindowModel::save_profile() {
  if (!record_) return;
  const DeviceRecord* selected = select_one_sensor(true);
  if (!selected) return;
  const DeviceRecord sensor = *selected;
  const std::vector<FileFilter> filters(kProfileFileFilters.begin(), kProfileFileFilters.end());
  const auto path = ui_.choose_file({"Save Profile", true, filters}, profile_path_);
  if (!path) return;
  profile_path_ = *path;
  if (!read_parts(sensor, {true, true})) return;
  if (const std::string why =
          write_file_atomically(*path, encode_profile(session_.sensor_settings));
      !why.empty()) {
    error_box("Cannot write the profile: " + why);
    return;
  }
  info("The settings of " + sensor_name(sensor.address) + " are saved in " + *path + ".");
}

// As `qorvemo profile apply` on one sensor: a file that is no profile is named with the place
// of its fault; fields it holds that cannot be applied are listed and left out; the sensor is
// read, the difference shown first, and only the differing parts are written.
void WindowModel::apply_profile() {
  if (!record_) return;
  const DeviceRecord* selected = select_one_sensor(true);
  if (!selected) return;
  const DeviceRecord sensor = *selected;
  const std::string name = sensor_name(sensor.address);
  const std::vector<FileFilter> filters(kProfileFileFilters.begin(), kProfileFileFilters.end());
  const auto path = ui_.choose_file({"Apply Profile", false, filters}, profile_path_);
  if (!path) return;
  profile_path_ = *path;
  std::string why;
  const std::optional<std::string> text = read_regular_file(*path, &why);
  if (!text) {
    error_box("Cannot read " + *path + ": " + why);
    return;
  }
  const ProfileParse parsed = parse_profile(*text);
  if (!parsed.document) {
    error_box(*path + " is no usable profile: " + parsed.error);
    return;
  }
  const ProfileDocument& profile = *parsed.document;
  if (!profile.problems.empty()) {
    std::string lines;
    for (const ProfileProblem& p : profile.problems) lines += "\n" + p.place + ": " + p.text;
    warning_box("These fields of " + *path + " are left out:" + lines);
  }
  if (!read_parts(sensor, profile.parts())) return;
  const ProfileApplyPlan plan = plan_profile_apply(profile, session_.sensor_settings);
  if (plan.changes.empty()) {
    info(name + " already holds the profile's values: nothing to write.");
    return;
  }
  const size_t n = plan.changes.fields.size();
  ui_.show_table(
      change_table(name + ": " + std::to_string(n) + (n == 1 ? " field differs" : " fields differ"),
                   kProfileHeaders, plan.changes));
  if (!ask("Write the profile's values to " + name + "?", "Profile")) return;
  write_settings(sensor, plan.target, plan.writes, name + " holds the profile's values now.");
}

// As `qorvemo report --site`: the certificate of the site name in effect (of every site when
// none), in the format the chosen file's extension names, among those the build writes.
void WindowModel::commissioning_report() {
  if (!record_) return;
  const std::vector<std::string> extensions = record_->report_extensions();
  std::vector<FileFilter> filters;
  for (const FileFilter& f : kReportFileFilters) {
    if (std::find(extensions.begin(), extensions.end(), filter_extension(f)) != extensions.end())
      filters.push_back(f);
  }
  const auto path = ui_.choose_file({"Commissioning Report", true, filters}, report_path_);
  if (!path) return;
  report_path_ = *path;
  std::string outcome;
  if (const std::string problem = record_->write_report(site_, *path, &outcome); !problem.empty()) {
    error_box("Cannot write the report: " + problem);
    return;
  }
  if (!outcome.empty() && outcome.back() == '.') outcome.pop_back();
  info("The commissioning report of " + (site_.empty() ? "every site" : "site " + site_) +
       " is written to " + *path + ": " + outcome + ".");
}

}  // namespace qv

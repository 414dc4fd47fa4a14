// What the ledger makes possible on top of recording: `undo` takes a sensor's last settings
// write back, `diff` compares two sensors as they were last read. The decisions are the
// ledger's (ledger/recorded_settings.h); here they are shown, asked about and carried out.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/operations.h"
#include "cli/cli_context.h"
#include "cli/cli_ledger.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "ledger/ledger.h"
#include "ledger/recorded_settings.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

// One sensor's events from the ledger at --ledger or the default path (a missing file holds
// none). The exit status after the user was told why they cannot be read.
int sensor_events(const CliContext& cx, const char* command, uint32_t address,
                  std::vector<LedgerEvent>* events) {
  // Without the ledger neither undo nor diff has anything to read, so the flag is reported as a
  // usage error and not as a missing record.
  if (cx.args.no_ledger) {
    tell(cx, std::string(command) + ": it works from the ledger, and --no-ledger leaves it out");
    return kExitUsage;
  }
  LedgerQuery query;
  query.address = address;
  return read_ledger_events(cx, command, query, events);
}

// The sensor's last recorded write; the exit status when there is none to take back.
int recorded_write(const CliContext& cx, std::optional<RecordedWrite>* write) {
  // The command is declared with an ADDRESS target, so check_address has filled the optional
  // before prepare_undo or cmd_undo gets here; dereferencing an empty one would be undefined.
  const uint32_t address = *cx.args.address;
  std::vector<LedgerEvent> events;
  if (const int status = sensor_events(cx, "undo", address, &events)) return status;
  std::string why;
  *write = last_settings_write(events, &why);
  // This tests the optional that was just filled, not the pointer.
  if (*write) return kExitOk;
  tell(cx, "undo: sensor " + hex_address(address) + ": " + why + "; there is nothing to undo");
  return kExitNoRecord;
}

// One row per field of the plan: its value before the recorded write, the value that write left,
// and the value the sensor holds now. The name is printed with an explicit length, so it need not
// end in a NUL.
std::string three_states(const UndoPlan& plan) {
  char head[160];
  std::snprintf(head, sizeof head, "  %-9s %-20s %-13s %-13s %s\n", "PART", "FIELD", "BEFORE",
                "AFTER", "NOW");
  std::string table = head;
  for (const UndoField& f : plan.fields) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-9s %-20.*s %-13s %-13s %s\n",
                  settings_part_name(f.field->part), static_cast<int>(f.field->name.size()),
                  f.field->name.data(), settings_value_text(*f.field, f.before).c_str(),
                  settings_value_text(*f.field, f.after).c_str(),
                  settings_value_text(*f.field, f.now).c_str());
    table += line;
  }
  return table;
}

// Writes the plan's parts and reads them back. The exit status.
int carry_out(const CliContext& cx, const DeviceRecord& target, const UndoPlan& plan) {
  const SettingsWriteOutcome outcome =
      command_write_settings_parts(cx.session, target, plan.target, plan.writes);
  // A failed operation ends here with its own code; the read-back is judged only after a zero
  // code.
  if (outcome.code != 0) return exit_code_for(outcome.code);
  // The fields listed here read back differently from what was written. One is enough to fail the
  // undo, even if the others were taken.
  if (!outcome.kept.empty()) {
    tell(cx, "undo: sensor " + hex_address(target.address) +
                 " reads back other values than were written (read -> written):\n" +
                 settings_change_lines(outcome.kept));
    return kExitNotApplied;
  }
  print_result(cx, "Sensor " + hex_address(target.address) +
                       " holds the settings from before that write again\n");
  return kExitOk;
}

}  // namespace

// Runs before the port is opened, so a missing record or an unanswerable question ends the command
// without touching the stick.
int prepare_undo(const CliContext& cx) {
  std::optional<RecordedWrite> write;
  if (const int status = recorded_write(cx, &write)) return status;
  // The command's row in run_cli.cpp states no question, so check_arguments does not cover this
  // case. It comes after the record lookup: with nothing to undo, the user hears that first.
  if (!cx.args.yes && !cx.io.in_is_terminal) {
    tell(cx, "undo: it asks before it writes and there is no terminal to answer: add --yes to "
             "confirm");
    return kExitUsage;
  }
  return kExitOk;
}

int cmd_undo(const CliContext& cx) {
  std::optional<RecordedWrite> write;
  // prepare_undo keeps nothing of what it found, so the ledger is read again here.
  if (const int status = recorded_write(cx, &write)) return status;
  const CliTarget found = find_target(cx);
  if (!found.record) return found.status;
  const DeviceRecord& target = *found.record;
  if (refuse_bootloader(&target)) return exit_code_for(kCommandRefused);
  // Only the parts the recorded write touched are read. These reads must come before plan_undo,
  // which takes the sensor's present values from the session's settings.
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (!write->parts.has(part)) continue;
    if (const int rc = command_read_settings(cx.session, target, part)) return exit_code_for(rc);
  }
  const UndoPlan plan = plan_undo(write, cx.session.sensor_settings);
  const std::string sensor = "sensor " + hex_address(target.address);
  // The comparison is printed with --force as well, so the user sees which newer values would be
  // lost. Without --force the command stops before the question and writes nothing.
  if (plan.state == UndoState::kChangedSince) {
    print_result(cx, "The " + sensor + " was changed since its last recorded settings write (" +
                         write->time + "):\n" + three_states(plan));
    if (!cx.args.force) {
      tell(cx, "undo: " + sensor +
                   " holds other values than that write left; nothing is written (--force "
                   "writes the values before the write all the same)");
      return kExitChangedSince;
    }
  }
  // Nothing differs from the values before the write, so the command succeeds without asking or
  // writing.
  if (plan.changes.empty()) {
    print_result(cx, "The " + sensor + " holds the settings from before its last write (" +
                         write->time + "): nothing to write\n");
    return kExitOk;
  }
  print_result(cx, "Undo the last settings write of " + sensor + " (" + write->time +
                       "), now -> before:\n" + settings_change_lines(plan.changes));
  const std::string question = "Write these values back to " + sensor + " ?";
  // With --yes, configure_ui has told the UI to assume yes. An answer other than Yes declines, and
  // nothing has been written by then.
  if (cx.ui.message_box(question, "Undo", BoxIcon::Question, BoxButtons::YesNo) != BoxAnswer::Yes)
    return kExitDeclined;
  return carry_out(cx, target, plan);
}

namespace {

struct DiffSide {
  uint32_t address = 0;
  RecordedReads reads;
};

// A part that was never read is left out. cmd_diff calls this only once each side has at least one
// part, so the list is not empty.
std::string read_times(const DiffSide& side) {
  std::string text;
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (!side.reads.parts.has(part)) continue;
    text += (text.empty() ? "" : ", ") + std::string(settings_part_name(part)) + " " +
            side.reads.time(part);
  }
  return "Sensor " + hex_address(side.address) + " last read: " + text + "\n";
}

// Columns are headed by the two addresses, in the order given on the command line.
std::string diff_table(const DiffSide& a, const DiffSide& b, const SettingsDifference& d) {
  if (d.empty()) return "The settings last read are the same\n";
  char head[160];
  std::snprintf(head, sizeof head, "%-9s %-26s %-13s %s\n", "PART", "FIELD",
                hex_address(a.address).c_str(), hex_address(b.address).c_str());
  std::string table = head;
  for (const FieldDifference& f : d.fields) {
    char line[200];
    std::snprintf(line, sizeof line, "%-9s %-26.*s %-13s %s\n", settings_part_name(f.field->part),
                  static_cast<int>(f.field->name.size()), f.field->name.data(),
                  settings_value_text(*f.field, f.a).c_str(),
                  settings_value_text(*f.field, f.b).c_str());
    table += line;
  }
  return table;
}

nlohmann::ordered_json diff_json(const DiffSide (&sides)[2], const SettingsDifference& d) {
  using Json = nlohmann::ordered_json;
  Json sensors = Json::array();
  for (const DiffSide& s : sides) {
    Json reads = Json::object();
    // Both part names are present for each sensor; a part never read is null instead of a missing
    // key.
    for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced})
      reads[settings_part_name(part)] =
          s.reads.parts.has(part) ? Json(s.reads.time(part)) : Json(nullptr);
    sensors.push_back({{"address", hex_address(s.address)}, {"read", reads}});
  }
  // Starting from an explicit array makes equal sensors give [] and not null.
  Json fields = Json::array();
  for (const FieldDifference& f : d.fields)
    fields.push_back({{"part", settings_part_name(f.field->part)},
                      {"field", f.field->name},
                      {"values", {f.a, f.b}}});
  return {{"sensors", sensors}, {"differences", fields}};
}

}  // namespace

int cmd_diff(const CliContext& cx) {
  DiffSide sides[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string& text = cx.args.address_texts[i];
    // The command has no ADDRESS target in its row, so check_address does not run for it and the
    // texts are parsed here, both before the ledger is read.
    const std::optional<uint32_t> address = parse_sensor_address(text);
    if (!address) {
      tell(cx, "diff: ADDRESS must be exactly eight hexadecimal digits, e.g. 0012ab34 (got \"" +
                   text + "\")");
      return kExitUsage;
    }
    sides[i].address = *address;
  }
  for (DiffSide& side : sides) {
    std::vector<LedgerEvent> events;
    if (const int status = sensor_events(cx, "diff", side.address, &events)) return status;
    side.reads = last_settings_reads(events);
  }
  // A flag instead of an early return, so that both sensors are named when neither has a read.
  bool missing = false;
  for (const DiffSide& side : sides) {
    if (!side.reads.parts.empty()) continue;
    tell(cx, "diff: sensor " + hex_address(side.address) + " has no recorded settings read");
    missing = true;
  }
  if (missing) return kExitNoRecord;
  SettingsDifference difference;
  bool compared = false;
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    const bool a = sides[0].reads.parts.has(part);
    const bool b = sides[1].reads.parts.has(part);
    if (a != b) {
      // Exactly one side has the part here: if a is true, sensor 1 lacks it, otherwise sensor 0
      // does.
      tell(cx, "diff: the " + std::string(settings_part_name(part)) + " part of sensor " +
                   hex_address(sides[a ? 1 : 0].address) +
                   " was never read; that part is not compared");
    }
    // A part that neither sensor has is skipped without a message.
    if (!a || !b) continue;
    compared = true;
    const SettingsDifference d = settings_difference(sides[0].reads.settings,
                                                     sides[1].reads.settings, part,
                                                     SettingsFieldSet::kWithDefaults);
    difference.fields.insert(difference.fields.end(), d.fields.begin(), d.fields.end());
  }
  // Each sensor can have a read and still share no part with the other: if one has only basic and
  // the other only advanced, both get past the missing check, two messages are told, and nothing
  // was compared.
  if (!compared) return kExitNoRecord;
  // The notes about parts left out went to stderr, so stdout carries a single JSON document or the
  // plain text.
  print_result(cx, cx.args.json ? json_text(diff_json(sides, difference))
                                : read_times(sides[0]) + read_times(sides[1]) +
                                      diff_table(sides[0], sides[1], difference));
  // Differences do not change the status: a finished comparison exits with 0 whether or not the
  // sensors agree.
  return kExitOk;
}

}  // namespace qv

// Settings profiles on the command line: `profile save` keeps a sensor's settings in a file,
// `profile apply` puts such a file on sensors, part by part, only where they differ. The
// document and the plans are the app layer's (app/settings_profile.h); here they are shown,
// asked about and carried out, and every read and write reaches the ledger as any other does.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/settings_profile.h"
#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "platform/files.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

int usage(const CliContext& cx, const char* command, const std::string& problem) {
  tell(cx, std::string(command) + ": " + problem);
  return kExitUsage;
}

// The profile at FILE, read and checked; its problems (fields left out) told once. The exit
// status when it is no usable profile.
int load_profile(const CliContext& cx, ProfileDocument* document, bool tell_problems) {
  const std::string& path = *cx.args.file;
  std::string why;
  // An empty optional means the file could not be read, with the reason in why. An empty file is
  // no failure at this point; parse_profile judges it.
  const std::optional<std::string> text = read_regular_file(path, &why);
  if (!text) {
    tell(cx, "profile apply: cannot read " + path + ": " + why);
    return kExitProfileFile;
  }
  ProfileParse parsed = parse_profile(*text);
  // The caller's document is assigned only after this check, so a failed load leaves it as it was.
  if (!parsed.document) {
    tell(cx, "profile apply: " + path + " is no usable profile: " + parsed.error);
    return kExitProfileFile;
  }
  *document = std::move(*parsed.document);
  // prepare_profile_apply loads with false and cmd_profile_apply with true, so fields left out are
  // told once although the file is read twice.
  if (tell_problems) {
    for (const ProfileProblem& p : document->problems)
      tell(cx, "profile apply: " + path + ": " + p.place + ": " + p.text + "; left out");
  }
  return kExitOk;
}

// The sensors apply works on, as typed.
std::vector<uint32_t> apply_addresses(const CliArgs& a, std::string* problem) {
  // All or nothing: the first text that is no address sets the problem and gives an empty list, so
  // a partly valid list is never returned.
  std::vector<uint32_t> addresses;
  for (const std::string& text : a.address_texts) {
    const std::optional<uint32_t> address = parse_sensor_address(text);
    if (!address) {
      *problem = "ADDRESS must be exactly eight hexadecimal digits, e.g. 0012ab34 (got \"" +
                 text + "\")";
      return {};
    }
    // A repeated address keeps its first place and is dropped after that, so no sensor is asked
    // about or written twice in a run.
    if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end())
      addresses.push_back(*address);
  }
  return addresses;
}

// What became of one sensor.
struct ApplyOutcome {
  uint32_t address = 0;
  // Stays 0 when the sensor was refused or could not be read, because the count comes from the
  // plan.
  size_t fields = 0;  // the fields that change (or would)
  std::string result;
  bool ok = false;  // the sensor holds the profile's values (or, dry, nothing was meant to change)
};

std::string outcome_table(const std::vector<ApplyOutcome>& outcomes) {
  std::string table = "SENSOR    FIELDS  RESULT\n";
  for (const ApplyOutcome& o : outcomes) {
    char line[160];
    // Eight address digits fill the nine-wide column with one blank to spare, which lines the rows
    // up with the heading. The result comes last, so its length shifts nothing.
    std::snprintf(line, sizeof line, "%-9s %-7zu %s\n", hex_address(o.address).c_str(), o.fields,
                  o.result.c_str());
    table += line;
  }
  return table;
}

std::string error_result(const std::string& what, int rc) {
  return what + " failed (error " + std::to_string(rc) + ")";
}

// Reads the profile's parts from the sensor, shows the difference, asks, writes the parts that
// differ and reads them back.
ApplyOutcome apply_to(const CliContext& cx, const ProfileDocument& profile,
                      const DeviceRecord& target) {
  // Starts as not ok, so every early return below counts as a failure unless it sets ok itself.
  // Only "unchanged", a dry run and "applied" do.
  ApplyOutcome outcome{target.address, 0, "", false};
  if (refuse_bootloader(&target)) {
    outcome.result = "refused: in its bootloader";
    return outcome;
  }
  const SettingsPartSet parts = profile.parts();
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    // A part that the profile lacks is neither read nor compared, so a profile with basic settings
    // alone costs one read.
    if (!parts.has(part)) continue;
    if (const int rc = command_read_settings(cx.session, target, part)) {
      outcome.result = error_result("read", rc);
      return outcome;
    }
  }
  // The plan compares against the session's settings, which the reads above have just filled for
  // this sensor. Planning before them would compare with whatever the session held earlier.
  const ProfileApplyPlan plan = plan_profile_apply(profile, cx.session.sensor_settings);
  outcome.fields = plan.changes.fields.size();
  const std::string sensor = "Sensor " + hex_address(target.address);
  // Nothing differs, so there is no question and no write, and applying the same profile again
  // leaves the sensor alone.
  if (plan.changes.empty()) {
    print_result(cx, sensor + ": already as the profile\n");
    outcome.result = "unchanged";
    outcome.ok = true;
    return outcome;
  }
  print_result(cx, sensor + ": " + std::to_string(outcome.fields) +
                       (outcome.fields == 1 ? " field differs" : " fields differ") +
                       " (now -> profile)\n" + settings_change_lines(plan.changes));
  // The dry run stops after the difference is shown and before the question, so it needs no answer
  // and writes nothing.
  if (cx.args.dry_run) {
    outcome.result = "would change (dry run)";
    outcome.ok = true;
    return outcome;
  }
  const std::string question =
      "Write the profile's values to sensor " + hex_address(target.address) + " ?";
  if (cx.ui.message_box(question, "Profile", BoxIcon::Question, BoxButtons::YesNo) !=
      BoxAnswer::Yes) {
    // Declining skips this sensor only; the caller goes on to the next one, but the run ends with
    // kExitNotApplied.
    outcome.result = "declined (nothing written)";
    return outcome;
  }
  const SettingsWriteOutcome written =
      command_write_settings_parts(cx.session, target, plan.target, plan.writes);
  // read_back tells which step the code belongs to: the reading after the writes, or the write of
  // the part named in the outcome.
  if (written.code != 0) {
    outcome.result = written.read_back
                         ? error_result("read back", written.code)
                         : error_result("write of the " +
                                            std::string(settings_part_name(written.part)) + " part",
                                        written.code);
    return outcome;
  }
  // The writes reported no error, yet these fields do not hold the profile's values when read
  // back. They are named, and the sensor is not counted as applied.
  if (!written.kept.empty()) {
    std::string names;
    for (const FieldDifference& d : written.kept.fields)
      names += (names.empty() ? "" : ", ") + std::string(d.field->name);
    outcome.result = "read back differs: " + names;
    return outcome;
  }
  outcome.result = "applied";
  outcome.ok = true;
  return outcome;
}

}  // namespace

// Each line shows a field's value from side a, then from side b. For apply that is the sensor's
// value now, then the profile's.
std::string settings_change_lines(const SettingsDifference& difference) {
  std::string lines;
  for (const FieldDifference& d : difference.fields) {
    char line[160];
    // The name's length is passed as the precision, so printing stops at its end without needing a
    // terminating NUL. Names shorter than 20 characters are padded.
    std::snprintf(line, sizeof line, "  %-9s %-20.*s %s -> %s\n",
                  settings_part_name(d.field->part), static_cast<int>(d.field->name.size()),
                  d.field->name.data(), settings_value_text(*d.field, d.a).c_str(),
                  settings_value_text(*d.field, d.b).c_str());
    lines += line;
  }
  return lines;
}

int prepare_profile_save(const CliContext& cx) {
  const std::string& path = *cx.args.file;
  const FileKind kind = file_kind(path);
  // A path that does not exist yet is the plain case and needs no --force.
  if (kind == FileKind::kMissing) return kExitOk;
  if (kind != FileKind::kRegular) {
    tell(cx, "profile save: " + path + " is " + std::string(file_kind_text(kind)) +
                 ", not a file to write a profile into");
    return kExitProfileFile;
  }
  // Tested after the kind, so --force replaces a regular file only; a folder at that path is
  // refused with or without it.
  if (cx.args.force) return kExitOk;
  tell(cx, "profile save: " + path + " exists; it is kept (--force replaces it)");
  return kExitProfileFile;
}

int cmd_profile_save(const CliContext& cx) {
  const CliTarget found = find_target(cx);
  if (!found.record) return found.status;
  const DeviceRecord& target = *found.record;
  if (refuse_bootloader(&target)) return exit_code_for(kCommandRefused);
  // Both parts are read before the file is written, as the profile is encoded from the session's
  // settings. A failed read returns early and leaves an existing file untouched.
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    if (const int rc = command_read_settings(cx.session, target, part)) return exit_code_for(rc);
  }
  const std::string& path = *cx.args.file;
  if (const std::string why = write_file_atomically(path, encode_profile(cx.session.sensor_settings));
      !why.empty()) {
    tell(cx, "profile save: cannot write " + why);
    return kExitProfileFile;
  }
  print_result(cx, "The settings of sensor " + hex_address(target.address) + " are saved in " +
                       path + "\n");
  return kExitOk;
}

int prepare_profile_apply(const CliContext& cx) {
  const CliArgs& a = cx.args;
  const char* command = "profile apply";
  // Exactly one way of naming the sensors must be used: both together are refused here, and
  // neither just below.
  if (a.all_scanned && !a.address_texts.empty())
    return usage(cx, command, "give either ADDRESS... or --all-scanned, not both");
  if (!a.all_scanned && a.address_texts.empty())
    return usage(cx, command, "give the sensors' ADDRESS... or --all-scanned");
  std::string problem;
  // The list itself is dropped; the call is made for the problem it reports.
  apply_addresses(a, &problem);
  if (!problem.empty()) return usage(cx, command, problem);
  ProfileDocument profile;
  if (const int status = load_profile(cx, &profile, false)) return status;
  // --dry-run never asks and --yes answers beforehand, so only a run with neither needs a
  // terminal.
  if (!a.dry_run && !a.yes && !cx.io.in_is_terminal)
    return usage(cx, command,
                 "it asks before it writes each sensor and there is no terminal to answer: "
                 "add --yes to confirm (or --dry-run to see what would change)");
  return kExitOk;
}

int cmd_profile_apply(const CliContext& cx) {
  ProfileDocument profile;
  if (const int status = load_profile(cx, &profile, true)) return status;
  std::string problem;
  // The problem is not looked at again, because prepare_profile_apply has already refused
  // addresses that do not parse. With --all-scanned the list is empty.
  const std::vector<uint32_t> addresses = apply_addresses(cx.args, &problem);
  if (const int rc = command_scan(cx.session)) return exit_code_for(rc);
  // Copies: a record must not depend on the list staying as the scan left it.
  std::vector<DeviceRecord> scanned;
  const DeviceList& list = cx.session.device_list;
  // Only the first count entries of the list are taken.
  for (size_t i = 0; i < list.count; ++i) scanned.push_back(list.records[i]);
  if (cx.args.all_scanned && scanned.empty()) tell(cx, "profile apply: the scan found no sensor");
  std::vector<ApplyOutcome> outcomes;
  if (cx.args.all_scanned) {
    for (const DeviceRecord& target : scanned) outcomes.push_back(apply_to(cx, profile, target));
  }
  for (const uint32_t address : addresses) {
    // A typed address the scan did not find gets a row of its own and the others are still
    // handled. Rows follow the order typed, not the order scanned.
    const auto found = std::find_if(scanned.begin(), scanned.end(),
                                    [address](const DeviceRecord& r) { return r.address == address; });
    outcomes.push_back(found == scanned.end()
                           ? ApplyOutcome{address, 0, "not found by the scan", false}
                           : apply_to(cx, profile, *found));
  }
  print_result(cx, "\n" + outcome_table(outcomes));
  // Fields left out of the profile or an empty scan already rule out success. For example, two
  // sensors "applied" and one "unchanged" give kExitOk, but one declined or not found among them
  // gives kExitNotApplied, though the others keep what was written.
  bool all_ok = profile.problems.empty() && !outcomes.empty();
  for (const ApplyOutcome& o : outcomes) all_ok = all_ok && o.ok;
  return all_ok ? kExitOk : kExitNotApplied;
}

}  // namespace qv

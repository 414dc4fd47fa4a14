// The firmware file, looked at without the stick, and programmed into sensors.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/main_window_state.h"
#include "app/operations.h"
#include "app/ui.h"
#include "cli/cli_context.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "firmware/firmware.h"
#include "platform/clock.h"
#include "sensor/device_list.h"

namespace qv {

namespace {

// The count to send is derived here as the blocks minus the empty ones, so an image of 100 blocks
// with 12 empty reads "88 to send". A debug image shows its crc as not checked rather than ok.
std::string firmware_info_text(const std::string& path, const FirmwareImage& image) {
  const uint32_t blocks = image.block_count();
  const uint32_t empty = image.empty_block_count();
  std::string text = "file:   " + path + "\n";
  text += "size:   " + std::to_string(image.length) + " bytes\n";
  text += "blocks: " + std::to_string(blocks) + " of 128 bytes, " + std::to_string(empty) +
          " empty (all 0xFF, not sent), " + std::to_string(blocks - empty) + " to send\n";
  text += std::string("crc:    ") + (image.debug ? "not checked (debug image)" : "ok") + "\n";
  text += std::string("debug:  ") + (image.debug ? "yes" : "no") + "\n";
  return text;
}

// Carries the same facts as the text form, but leaves the count to send for the reader to derive
// from blocks and empty_blocks. The ordered JSON type keeps the keys in the order written here.
std::string firmware_info_json(const std::string& path, const FirmwareImage& image) {
  const nlohmann::ordered_json j = {
      {"file", path},
      {"size", image.length},
      {"blocks", image.block_count()},
      {"empty_blocks", image.empty_block_count()},
      {"crc", image.debug ? "not-checked" : "ok"},
      {"debug", image.debug},
  };
  return json_text(j);
}

// The box the update closes with when its load fails; the exit status.
int load_failed(const CliContext& cx, const FirmwareLoad& load) {
  cx.ui.message_box("Error " + std::to_string(load.result) + " !\n\n" + load.error, "ERROR",
                    BoxIcon::None, BoxButtons::Ok);
  // Callers come here with a nonzero result, so this does not turn a failed load into exit status
  // 0: a positive code passes through as it is and a negative one is mapped.
  return exit_code_for(load.result);
}

// ---- flash ----------------------------------------------------------------------------------

std::string state_text(const std::optional<DeviceRecord>& r, const char* none) {
  // The version is read as a C string, up to its first zero byte, so the array has to contain one.
  // The caller picks the word for a missing record, because missing means "not scanned" before the
  // update and "not found" after it.
  return r ? std::string(r->firmware_version.data()) : none;
}

// With checked false the AFTER column says "(not checked)" even though s.after is empty too. "(not
// found)" is kept for a sensor that the confirming scan looked for and missed.
std::string flash_table(const std::vector<FlashedSensor>& sensors, bool checked) {
  std::string table = "ADDRESS   BEFORE                AFTER                 CONFIRMED\n";
  for (const FlashedSensor& s : sensors) {
    char line[128];
    // The strings made in the argument list live until the end of this statement, so their c_str()
    // pointers hold for the call. The widths pad short versions but do not cut long ones; the size
    // argument bounds the row.
    std::snprintf(line, sizeof line, "%s  %-20s  %-20s  %s\n", hex_address(s.address).c_str(),
                  state_text(s.before, "(not scanned)").c_str(),
                  checked ? state_text(s.after, "(not found)").c_str() : "(not checked)",
                  std::string(flash_outcome_word(s.outcome)).c_str());
    table += line;
  }
  return table;
}

// A sensor without a record becomes JSON null, not an empty object.
nlohmann::ordered_json record_json(const std::optional<DeviceRecord>& r) {
  if (!r) return nullptr;
  return {{"firmware", r->firmware_version.data()}, {"bootloader", r->in_bootloader != 0}};
}

// A null "after" has two meanings, and "confirmed" tells them apart: it is null when no
// confirmation was asked for, and false when the scan ran and did not find the sensor.
nlohmann::ordered_json sensor_json(const FlashedSensor& s, bool checked, uint32_t wait_s) {
  nlohmann::ordered_json j = {
      {"address", hex_address(s.address)},
      {"before", record_json(s.before)},
      {"after", checked ? record_json(s.after) : nullptr},
      {"confirmed",
       checked ? nlohmann::ordered_json(s.outcome == FlashOutcome::kConfirmed) : nullptr},
      {"outcome", flash_outcome_name(s.outcome)}};
  // The key is present just for an outcome that has something to explain, so readers must test for
  // it.
  if (const std::string problem = flash_problem(s.outcome, wait_s); !problem.empty())
    j["problem"] = problem;
  return j;
}

std::string flash_json(const CliContext& cx, const std::vector<FlashedSensor>& sensors,
                       bool checked, int status) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FlashedSensor& s : sensors)
    list.push_back(sensor_json(s, checked, cx.args.restart_wait_s));
  // "flashed" can be the constant true because cmd_flash returns earlier when the update fails.
  // The address is read just when the run is no broadcast, since a broadcast has none.
  nlohmann::ordered_json j = {
      {"file", *cx.args.file},
      {"target", cx.args.broadcast ? "broadcast" : hex_address(*cx.args.address)},
      {"flashed", true},
      {"confirmed", checked ? nlohmann::ordered_json(status == kExitOk) : nullptr},
      {"sensors", list}};
  if (status != kExitOk) {
    const ExitCode info = exit_code_info(status);
    j["error"] = {{"code", status}, {"name", info.name}, {"text", info.text}};
  }
  return json_text(j);
}

// Used for both ways a sent update can stay unconfirmed: the scan itself failed, or it ran and a
// sensor did not pass. The text goes to stderr, so a JSON result on stdout stays parseable.
void tell_not_confirmed(const CliContext& cx, const std::string& what) {
  cx.ui.finish();
  std::fprintf(cx.io.err, "qorvemo: flashed, not confirmed: %s\n", what.c_str());
  std::fflush(cx.io.err);
}

// An addressed update that left its sensor in the bootloader goes again: said on stderr, as
// the outcome is, since the update takes its time once more.
void tell_sending_again(const CliContext& cx, uint32_t address, int resend) {
  cx.ui.finish();
  std::fprintf(cx.io.err, "qorvemo: sensor %s is %s\n", hex_address(address).c_str(),
               flash_resend_reason(resend).c_str());
  std::fflush(cx.io.err);
}

// After a successful update: the outcome, and the exit status (8 when a sensor is not
// confirmed).
int report_flash(const CliContext& cx, const std::vector<FlashedSensor>& sensors, bool checked) {
  // Without confirmation the status stays 0 whatever the outcomes hold, since nothing was looked
  // at after the update.
  int status = kExitOk;
  if (checked && !all_confirmed(sensors)) {
    status = kExitNotConfirmed;
    for (const std::string& line : flash_problem_lines(sensors, cx.args.restart_wait_s))
      tell_not_confirmed(cx, line);
  }
  print_result(
      cx, cx.args.json ? flash_json(cx, sensors, checked, status) : flash_table(sensors, checked));
  return status;
}

// A broadcast programs every sensor in range that takes it: asked as the window asks.
bool broadcast_declined(const CliContext& cx) {
  // The && skips the question for an addressed update. An answer other than Yes counts as
  // declined.
  return cx.args.broadcast &&
         cx.ui.message_box(kBroadcastQuestion, "Are you sure ?", BoxIcon::Question,
                           BoxButtons::YesNo) != BoxAnswer::Yes;
}

}  // namespace

// A file that cannot be loaded ends the run here, with the box and status that load_failed gives.
int prepare_flash(const CliContext& cx) {
  // Checked before the port is opened; the update loads the file again (and tells a debug
  // image then).
  const FirmwareLoad load = firmware_load(*cx.args.file);
  return load.result != kOk ? load_failed(cx, load) : kExitOk;
}

// The order matters: the broadcast question comes before any radio work, the state before the
// update is collected before the sensors are programmed, and the report comes last because it
// compares the two.
int cmd_flash(const CliContext& cx) {
  if (broadcast_declined(cx)) return kExitDeclined;
  const bool broadcast = cx.args.broadcast;
  // The scan before a broadcast supplies the sensors to compare afterwards, so it is dropped when
  // --no-confirm leaves nothing to compare. For an ADDRESS, --no-confirm alone keeps scan_before
  // true; --no-scan turns it off in both cases.
  const bool scan_before = !cx.args.no_scan && !(broadcast && cx.args.no_confirm);
  CliTarget target;  // none for a broadcast
  if (broadcast) {
    if (scan_before) {
      // A failed scan ends the command before anything is programmed.
      if (const int rc = command_scan(cx.session)) return exit_code_for(rc);
    }
  } else if (target = find_target(cx); !target.record) {
    return target.status;
  }
  // Points into target, which therefore has to stay alive and unchanged until the update returns.
  // Null stands for a broadcast.
  const DeviceRecord* record = target.record ? &*target.record : nullptr;
  std::vector<FlashedSensor> sensors = flash_targets(cx.session.device_list, record, scan_before);
  FlashRun run;
  run.confirm = !cx.args.no_confirm;
  run.wait_s = cx.args.restart_wait_s;
  // Holds sensors and cx by reference, so it is valid within this call alone. It names the first
  // entry and needs the list not to be empty; the resend it reports belongs to an addressed
  // update, which has one sensor.
  run.resending = [&](int resend) { tell_sending_again(cx, sensors.front().address, resend); };
  const FlashRunResult flashed =
      flash_firmware_confirmed(cx.session, record, *cx.args.file, sensors, run);
  // The update's own failure decides the status and no confirmation is reported. The scan result
  // is looked at just after this test, because it says something about a finished update.
  if (flashed.update != kOk) return exit_code_for(flashed.update);
  if (flashed.scan != kOk) {
    tell_not_confirmed(cx,
                       "the scan after the update failed (" + std::to_string(flashed.scan) + ")");
    // The sensors have been programmed by now, so the status is "not confirmed" and the scan's own
    // code appears in the message instead.
    return kExitNotConfirmed;
  }
  return report_flash(cx, sensors, run.confirm);
}

// The limits for recoveries, resends and scans come from their constants, so the help follows a
// change of those. The 8 attempts for a block are written out in the text and do not.
std::string flash_help_footer() {
  return "An update to ADDRESS gets over up to " + std::to_string(kFirmwareRecoveries) +
         " failures: requests or acknowledgements lost\n"
         "in the steps it sends once (the switch to the bootloader, the erase and its polls, the\n"
         "finish), after which it scans to find out whether the sensor runs its application or\n"
         "its bootloader, or is gone, and goes on from there; and a block the sensor refuses over\n"
         "a damaged copy of an earlier attempt, after which it erases and sends every block\n"
         "again. Each block has 8 attempts of its own. A --broadcast update is not recovered:\n"
         "there is no one sensor to ask. An update to ADDRESS that the confirming scan finds in\n"
         "its bootloader (a damaged block the line let through) is sent again from there, up to " +
         std::to_string(kFlashResends) + "\ntimes; a sensor that scan does not find is looked " +
         "for in up to " + std::to_string(kConfirmScans) + " scans in all.";
}

int cmd_firmware_info(const CliContext& cx) {
  const std::string& path = *cx.args.file;
  const FirmwareLoad load = firmware_load(path);
  if (load.result != 0) return load_failed(cx, load);
  // A debug image is pointed out but is no failure: the information is still printed and the
  // status is 0.
  if (load.image.debug) debug_image_box(path);
  print_result(cx, cx.args.json ? firmware_info_json(path, load.image)
                                : firmware_info_text(path, load.image));
  return kExitOk;
}

}  // namespace qv

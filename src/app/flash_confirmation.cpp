/*
 * Decides from scans whether each sensor took a firmware update, and words the result for tables,
 * JSON and the window. flash_targets notes the sensors and their earlier records and has to run
 * before confirm_flash, whose scan refills session.device_list. confirm_flash then fills in after
 * and outcome, and the remaining functions only read those outcomes.
 */
#include "app/flash_confirmation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/operations.h"
#include "app/ui.h"
#include "platform/clock.h"

namespace qv {

namespace {

// The restart wait sleeps in steps so that a window repaints while the sensors restart.
constexpr uint32_t kWaitStepMs = 100;

void wait_for_restart(uint32_t wait_s) {
  ui().set_status(kActivityPart, "Waiting");
  ui().set_status(kDetailPart, "for the restart (" + std::to_string(wait_s) + " s)");
  ui().set_wait_cursor(true);
  const uint32_t start = tick_now();
  const uint32_t total = wait_s * 1000;
  // The elapsed time is measured from the start rather than summed from the steps, so time spent
  // in peek() counts towards the wait.
  for (uint32_t elapsed = 0; elapsed < total; elapsed = ms_since(start)) {
    ui().peek();
    // The last step is cut to what is left: at 4960 of 5000 ms it sleeps 40 ms. The loop condition
    // keeps the subtraction from going below zero.
    sleep_ms(std::min(kWaitStepMs, total - elapsed));
  }
  ui().set_wait_cursor(false);
  ui().set_status(kDetailPart, "");
}

// Each outcome's word in tables and its name in JSON.
struct OutcomeRow {
  FlashOutcome outcome;
  std::string_view word;
  std::string_view name;
};
// clang-format off
constexpr auto kOutcomeRows = std::to_array<OutcomeRow>({
    {FlashOutcome::kNotChecked,   "-",         "not-checked"},
    {FlashOutcome::kConfirmed,    "yes",       "confirmed"},
    {FlashOutcome::kMissing,      "no",        "missing"},
    {FlashOutcome::kInBootloader, "no",        "bootloader"},
    {FlashOutcome::kUnchanged,    "unchanged", "unchanged"},
    {FlashOutcome::kUnknown,      "unknown",   "unknown"},
});
// clang-format on

const OutcomeRow& row_of(FlashOutcome outcome) {
  for (const OutcomeRow& row : kOutcomeRows)
    if (row.outcome == outcome) return row;
  // A value without a row reads as not checked, so the returned reference is valid for any input.
  return kOutcomeRows[0];
}

// The comparison is bounded by the array's size, so a version that fills it without a terminating
// zero is still compared correctly.
bool same_version(const DeviceRecord& a, const DeviceRecord& b) {
  return std::strncmp(a.firmware_version.data(), b.firmware_version.data(),
                      a.firmware_version.size()) == 0;
}

// The rule of the header for one sensor whose after record is known (or known to be missing).
FlashOutcome judge_flashed_sensor(const FlashedSensor& s, bool broadcast) {
  // The order of the tests matters: after is dereferenced only once it is known to exist, and
  // before is needed only for a broadcast. An addressed sensor is therefore confirmed even when
  // its version did not change.
  if (!s.after) return FlashOutcome::kMissing;
  if (s.after->in_bootloader) return FlashOutcome::kInBootloader;
  if (!broadcast) return FlashOutcome::kConfirmed;
  if (!s.before) return FlashOutcome::kUnknown;
  // A sensor that ran its bootloader before and its application now has taken an image.
  if (!s.before->in_bootloader && same_version(*s.before, *s.after))
    return FlashOutcome::kUnchanged;
  return FlashOutcome::kConfirmed;
}

}  // namespace

std::vector<FlashedSensor> flash_targets(const DeviceList& device_list, const DeviceRecord* target,
                                         bool scanned_before) {
  std::vector<FlashedSensor> sensors;
  if (target) {
    sensors.push_back({target->address, {}, {}});
    // before holds its own copy of the record, so it survives the later scan that overwrites the
    // device list.
    if (scanned_before) sensors.back().before = *target;
  } else if (scanned_before) {
    for (size_t i = 0; i < device_list.count; ++i)
      sensors.push_back({device_list.records[i].address, device_list.records[i], {}});
  }
  // An empty result arises only for a broadcast, either without a scan before or after one that
  // found nothing; confirm_flash reads it as a request to take whatever answers.
  return sensors;
}

int confirm_flash(StickSession& session, std::vector<FlashedSensor>& sensors, bool broadcast,
                  uint32_t wait_s) {
  const bool take_all = broadcast && sensors.empty();
  wait_for_restart(wait_s);
  const int rc = command_scan(session);
  // The recorder is told of a failed scan too, with the sensors as they were passed in and not
  // judged.
  if (rc != kOk) {
    if (session.recorder) session.recorder->flash_confirmed(session, sensors, rc);
    return rc;
  }
  const DeviceList& device_list = session.device_list;
  if (take_all) {
    // These entries get no before record, so an application that answers is judged kUnknown, while
    // a sensor in its bootloader is still reported as such.
    for (size_t i = 0; i < device_list.count; ++i)
      sensors.push_back({device_list.records[i].address, {}, {}});
  }
  for (FlashedSensor& s : sensors) {
    // A sensor the scan did not find keeps an empty after, which the judgement turns into
    // kMissing.
    if (const DeviceRecord* r = device_list_find(device_list, s.address)) s.after = *r;
    s.outcome = judge_flashed_sensor(s, broadcast);
  }
  if (session.recorder) session.recorder->flash_confirmed(session, sensors, rc);
  return kOk;
}

bool all_confirmed(const std::vector<FlashedSensor>& sensors) {
  // all_of is true for an empty range, so the emptiness test is what keeps an update nobody
  // answered from counting as confirmed.
  return !sensors.empty() && std::all_of(sensors.begin(), sensors.end(), [](const auto& s) {
    return s.outcome == FlashOutcome::kConfirmed;
  });
}

std::string_view flash_outcome_word(FlashOutcome outcome) { return row_of(outcome).word; }

std::string_view flash_outcome_name(FlashOutcome outcome) { return row_of(outcome).name; }

std::string flash_problem(FlashOutcome outcome, uint32_t wait_s) {
  switch (outcome) {
    case FlashOutcome::kMissing:
      return "was not found by the scan " + std::to_string(wait_s) + " s after the update";
    case FlashOutcome::kInBootloader:
      return "is still in its bootloader after the update (the image may be incomplete or "
             "refused by the sensor; flash it again)";
    case FlashOutcome::kUnchanged:
      return "runs the same firmware as before: it did not take the broadcast, or already ran "
             "this image";
    case FlashOutcome::kUnknown:
      return "was not scanned before the broadcast, so what it runs now cannot show that it "
             "took the image";
    case FlashOutcome::kConfirmed:
    case FlashOutcome::kNotChecked:
      break;
  }
  return "";
}

std::vector<std::string> flash_problem_lines(const std::vector<FlashedSensor>& sensors,
                                             uint32_t wait_s) {
  std::vector<std::string> lines;
  if (sensors.empty()) lines.push_back("no sensor answered the scan after the update");
  for (const FlashedSensor& s : sensors) {
    if (s.outcome == FlashOutcome::kConfirmed) continue;
    lines.push_back("sensor " + hex_address(s.address) + " " + flash_problem(s.outcome, wait_s));
  }
  return lines;
}

FlashSummary flash_summary(const std::vector<FlashedSensor>& sensors, uint32_t wait_s) {
  if (all_confirmed(sensors)) return {"Confirmed", ""};
  std::string warning = "The update is not confirmed:\n";
  // The heading ends in a line break and each line starts with one, which leaves a blank line
  // between the heading and the first problem.
  for (const std::string& line : flash_problem_lines(sensors, wait_s)) warning += "\n" + line;
  return {"Not confirmed", warning};
}

}  // namespace qv

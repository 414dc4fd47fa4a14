#include "app/flash_confirmation.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/operations.h"
#include "app/ui.h"
#include "platform/clock.h"
#include "platform/trace.h"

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

// Each sensor the device list holds takes its record; one found by an earlier scan of the same
// confirmation keeps the record that scan gave.
void take_found(const DeviceList& device_list, std::vector<FlashedSensor>& sensors) {
  for (FlashedSensor& s : sensors) {
    if (const DeviceRecord* r = device_list_find(device_list, s.address)) s.after = *r;
  }
}

const FlashedSensor* first_missing(const std::vector<FlashedSensor>& sensors) {
  for (const FlashedSensor& s : sensors)
    if (!s.after) return &s;
  return nullptr;
}

// "(2 of 3)": the attempt of a bounded number.
std::string of_bound(int n, int bound) {
  return "(" + std::to_string(n) + " of " + std::to_string(bound) + ")";
}

void tell_looking_again(uint32_t address, int scan) {
  trace("Flash: sensor %08x not found after the update, scan %d of %d\n",
        static_cast<unsigned>(address), scan, kConfirmScans);
  ui().set_status(kActivityPart, "Looking again");
  ui().set_status(kDetailPart,
                  "for sensor " + hex_address(address) + " " + of_bound(scan, kConfirmScans));
}

void tell_sending_again(uint32_t address, int resend) {
  trace("Flash: sensor %08x in its bootloader after the update, sending again %d of %d\n",
        static_cast<unsigned>(address), resend, kFlashResends);
  ui().set_status(kActivityPart, "Sending again");
  ui().set_status(kDetailPart,
                  "sensor " + hex_address(address) + " is " + flash_resend_reason(resend));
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
  for (FlashedSensor& s : sensors) {  // a confirmation after a re-send judges afresh
    s.after.reset();
    s.outcome = FlashOutcome::kNotChecked;
  }
  wait_for_restart(wait_s);
  int rc = command_scan(session);
  if (rc == kOk && take_all) {
    for (size_t i = 0; i < session.device_list.count; ++i)
      sensors.push_back({session.device_list.records[i].address, {}, {}});
  }
  // After an addressed update a scan that failed (a damaged reply of the stick's own on a noisy
  // line) is tried again within the same bound as one that missed the sensor.
  for (int scans = 1; ; ++scans) {
    if (rc == kOk) {
      take_found(session.device_list, sensors);
      const FlashedSensor* missing = first_missing(sensors);
      if (broadcast || !missing || scans == kConfirmScans) break;
      tell_looking_again(missing->address, scans + 1);
    } else if (broadcast || take_all || scans == kConfirmScans) {
      break;
    } else {
      trace("Flash: the scan after the update failed (%d), scan %d of %d\n", rc, scans + 1,
            kConfirmScans);
    }
    rc = command_scan(session);
  }
  if (rc == kOk) {
    for (FlashedSensor& s : sensors) s.outcome = judge_flashed_sensor(s, broadcast);
  }
  if (session.recorder) session.recorder->flash_confirmed(session, sensors, rc);
  return rc;
}

std::string flash_resend_reason(int resend) {
  return "in its bootloader after the update: flashing it again " + of_bound(resend, kFlashResends);
}

int flash_addressed_confirmed(StickSession& session, std::vector<AddressedFlash>& flashes,
                              uint32_t wait_s, const AddressedFlashSteps& steps) {
  std::vector<size_t> round(flashes.size());
  for (size_t k = 0; k < round.size(); ++k) round[k] = k;
  for (int resend = 0; !round.empty(); ++resend) {
    std::vector<size_t> sent;
    for (const size_t k : round) {
      AddressedFlash& f = flashes[k];
      if (resend > 0) {
        tell_sending_again(f.target.address, resend);
        if (steps.resending) steps.resending(k, resend);
        ++f.resends;
      }
      f.update = steps.send(k, f.target);
      if (f.update == kOk) sent.push_back(k);
    }
    if (sent.empty()) break;
    std::vector<FlashedSensor> confirming;
    for (const size_t k : sent) confirming.push_back(flashes[k].sensor);
    const int rc = confirm_flash(session, confirming, false, wait_s);
    for (size_t i = 0; i < sent.size(); ++i) flashes[sent[i]].sensor = confirming[i];
    if (rc != kOk) return rc;
    round.clear();
    if (resend == kFlashResends) break;
    for (const size_t k : sent) {
      AddressedFlash& f = flashes[k];
      if (f.sensor.outcome != FlashOutcome::kInBootloader) continue;
      f.target = *f.sensor.after;  // in its bootloader: the next update skips the switch
      round.push_back(k);
    }
  }
  return kOk;
}

FlashRunResult flash_firmware_confirmed(StickSession& session, const DeviceRecord* target,
                                        const std::string& firmware_path,
                                        std::vector<FlashedSensor>& sensors, const FlashRun& run) {
  // The window stays disabled from the end of each update to the end of the confirmation.
  const auto send = [&](const DeviceRecord* to) {
    const int rc = command_flash_firmware(session, to, firmware_path, run.busy);
    if (rc == kOk && run.confirm && run.busy) run.busy(true);
    return rc;
  };
  FlashRunResult result;
  if (!target || !run.confirm) {
    result.update = send(target);
    if (result.update == kOk && run.confirm)
      result.scan = confirm_flash(session, sensors, true, run.wait_s);
  } else {
    std::vector<AddressedFlash> one = {{*target, sensors.front()}};
    AddressedFlashSteps steps;
    steps.send = [&](size_t, const DeviceRecord& to) { return send(&to); };
    if (run.resending) steps.resending = [&](size_t, int resend) { run.resending(resend); };
    result.scan = flash_addressed_confirmed(session, one, run.wait_s, steps);
    result.update = one.front().update;
    sensors.front() = one.front().sensor;
  }
  if (run.confirm && run.busy) run.busy(false);
  return result;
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

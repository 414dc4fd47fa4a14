// What a firmware update left each sensor running: the confirmation both front ends run after
// an update (wait for the restart, scan, compare with the scan before).
//
// The evidence differs with the way the image went out. An addressed update is acknowledged
// block by block by the one sensor, so the sensor coming back in its application confirms it.
// A broadcast has no acknowledgement per sensor: a sensor that ignored it (another PIN, out of
// range for a block) comes back running its old application just the same. After a broadcast
// a sensor therefore counts as confirmed only when it runs an application whose version
// differs from the one the scan before the update saw; without that scan nothing can be
// confirmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stick_session.h"
#include "sensor/device_list.h"

namespace qv {

// How long the sensors get to restart into their application before the confirming scan.
inline constexpr uint32_t kRestartWaitS = 5;

enum class FlashOutcome : uint8_t {
  kNotChecked,    // no confirmation was asked for
  kConfirmed,     // runs an application: the addressed sensor, or a changed version
  kMissing,       // the scan after the update did not find it
  kInBootloader,  // still in its bootloader: the image is incomplete or was refused
  kUnchanged,     // after a broadcast: the same application version as before
  kUnknown,       // after a broadcast: no scan before to compare with
};

// One sensor the update went to: what the scans before and after it saw. A record the scan
// did not give (no scan before, or a sensor missing afterwards) is none.
struct FlashedSensor {
  uint32_t address = 0;
  std::optional<DeviceRecord> before;
  std::optional<DeviceRecord> after;
  FlashOutcome outcome = FlashOutcome::kNotChecked;
};

// The sensors an update goes to: target's record (before it when scanned_before), or for a
// broadcast (nullptr) every record of device_list when scanned_before, else none (the scan
// afterwards says who answered).
std::vector<FlashedSensor> flash_targets(const DeviceList& device_list, const DeviceRecord* target,
                                         bool scanned_before);

// After a successful update: shows "Waiting" and the wait in the status bar, waits wait_s
// seconds for the sensors' restart with the wait cursor (looking into the UI's queue, so a
// window repaints), runs the Scan command on the session and judges every sensor. A broadcast
// without a scan before takes every sensor the scan finds (each kUnknown). Returns the scan's
// result code; on a failed scan the outcomes stay kNotChecked.
[[nodiscard]] int confirm_flash(StickSession& session, std::vector<FlashedSensor>& sensors,
                                bool broadcast, uint32_t wait_s);

// True when there is a sensor and every sensor is kConfirmed: an update that no scan can show a
// sensor took is not confirmed.
bool all_confirmed(const std::vector<FlashedSensor>& sensors);

// The outcome's word in tables and JSON: "yes", "no" (missing or in the bootloader),
// "unchanged", "unknown", "-" (not checked).
std::string_view flash_outcome_word(FlashOutcome outcome);
// Its name in JSON: "confirmed", "missing", "bootloader", "unchanged", "unknown",
// "not-checked".
std::string_view flash_outcome_name(FlashOutcome outcome);
// What is wrong with a sensor that is not confirmed, as the end of a sentence that begins with
// the sensor ("sensor 10203040 " + problem); empty for kConfirmed and kNotChecked.
std::string flash_problem(FlashOutcome outcome, uint32_t wait_s);
// One line per reason the update is not confirmed ("sensor 10203040 " + problem, or that no
// sensor answered at all); none when all_confirmed.
std::vector<std::string> flash_problem_lines(const std::vector<FlashedSensor>& sensors,
                                             uint32_t wait_s);

// The window's summary after the confirmation: the status text ("Confirmed" when every sensor
// is, else "Not confirmed") and, when some sensor is not, the warning's text naming each.
struct FlashSummary {
  std::string status;
  std::string warning;  // empty when all are confirmed
};
FlashSummary flash_summary(const std::vector<FlashedSensor>& sensors, uint32_t wait_s);

}  // namespace qv

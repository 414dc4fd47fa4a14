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
//
// An addressed update can end acknowledged and still leave its sensor in the bootloader: two
// bytes of a block request damaged alike pass the line's XOR check, the sensor writes the
// damaged block, and its image check at the restart keeps it in the bootloader. Such an update
// is sent again, from the bootloader, a few times before the sensor is called not confirmed
// (flash_addressed_confirmed); a broadcast is never sent again this way, since the sensors that
// missed it are not the only ones it reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations.h"
#include "app/stick_session.h"
#include "sensor/device_list.h"

namespace qv {

// How long the sensors get to restart into their application before the confirming scan.
inline constexpr uint32_t kRestartWaitS = 5;

// How often an addressed update is sent again when its confirmation finds the sensor in its
// bootloader. The update then starts in the bootloader (no switch) and writes every block anew,
// so a block damaged past the line's check is written whole the next time; a sensor that
// refuses the image every time stays not confirmed after these.
inline constexpr int kFlashResends = 2;

// The scans in all that the confirmation of an addressed update runs before it calls a sensor
// missing: on a noisy line one damaged scan reply hides a sensor that is there.
inline constexpr int kConfirmScans = 3;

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
// window repaints), runs the Scan command on the session and judges every sensor. After an
// addressed update a sensor the scan does not find is looked for again ("Looking again" in the
// status bar), up to kConfirmScans scans in all; each record comes from the scan that found it.
// A broadcast without a scan before takes every sensor the scan finds (each kUnknown). Returns
// the result code of the scan that failed, else 0; on a failed scan the outcomes stay
// kNotChecked.
[[nodiscard]] int confirm_flash(StickSession& session, std::vector<FlashedSensor>& sensors,
                                bool broadcast, uint32_t wait_s);

// One addressed update of flash_addressed_confirmed.
struct AddressedFlash {
  // The record the update goes to. For a re-send, the scan's record of the sensor in its
  // bootloader, so that the update skips the switch.
  DeviceRecord target;
  FlashedSensor sensor;  // what the scans before and after the update saw
  int update = 0;        // the last update's code; not 0: it failed (its box shown), unconfirmed
  int resends = 0;       // how often it was sent again
};

// What flash_addressed_confirmed asks of its caller: send runs Flash Firmware for flash k of the
// list into target and returns its code (command_flash_firmware with the caller's file, busy
// hook and texts); resending, when given, is told before flash k goes again, the resend-th time
// (1..kFlashResends), after the status bar said so.
struct AddressedFlashSteps {
  std::function<int(size_t k, const DeviceRecord& target)> send;
  std::function<void(size_t k, int resend)> resending;
};

// Flash Firmware into each sensor of flashes, one after the other, then one confirm_flash of the
// updates that completed; every sensor that confirmation finds in its bootloader is sent the
// image again ("Sending again" in the status bar), and those are confirmed again, at most
// kFlashResends times. Returns the code of a confirming scan that failed (the flashes of that
// round then stay kNotChecked), else 0. The ledger gets every update and every confirmation, as
// command_flash_firmware and confirm_flash record them.
[[nodiscard]] int flash_addressed_confirmed(StickSession& session,
                                            std::vector<AddressedFlash>& flashes, uint32_t wait_s,
                                            const AddressedFlashSteps& steps);

// Why an addressed update goes again, the resend-th time: "in its bootloader after the update:
// flashing it again (1 of 2)", the end of a sentence about the sensor.
std::string flash_resend_reason(int resend);

// How flash_firmware_confirmed runs.
struct FlashRun {
  bool confirm = true;  // false: the update alone, sensors stay kNotChecked
  uint32_t wait_s = kRestartWaitS;
  BusyHook busy;                       // as command_flash_firmware's; busy through the confirmation
  std::function<void(int)> resending;  // told before the image goes again (1..kFlashResends)
};
// What flash_firmware_confirmed came to: the code of an update that failed (its box shown, the
// sensors not confirmed), else the code of a confirming scan that failed, else both 0 and the
// sensors judged.
struct FlashRunResult {
  int update = 0;
  int scan = 0;
};

// Flash Firmware with its confirmation, as the command line's flash and the window's Flash
// Firmware run it: the image of firmware_path into target (nullptr broadcasts; sensors are
// flash_targets' for it), then, with run.confirm, confirm_flash after run.wait_s seconds. An
// addressed update goes through flash_addressed_confirmed, with its re-sends; a broadcast goes
// once.
FlashRunResult flash_firmware_confirmed(StickSession& session, const DeviceRecord* target,
                                        const std::string& firmware_path,
                                        std::vector<FlashedSensor>& sensors, const FlashRun& run);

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

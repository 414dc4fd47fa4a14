// The configurator's commands as both front ends run them: what each shows in the status bar,
// which boxes it shows and what it does with the result code. The window resolves its target
// from the list and the command line from an address; from there on the command is the same.
//
// Every command works on the StickSession it is given (app/stick_session.h): its stick, its
// DeviceList and its SensorSettings. Every function reports through qv::ui() and returns the
// code of the operation it ran (0, a positive result code, -1 when storing a configurator value
// failed) or kCommandRefused / kCommandDeclined (link/result_codes.h), which the command has
// reported already.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/sensor_commands.h"
#include "app/settings_difference.h"
#include "app/stick_session.h"
#include "sensor/channel.h"
#include "sensor/command.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

class Ui;

// Called by a long operation with true once it starts its work and with false when the work is
// over, before the outcome is shown: a window disables itself in between. None for a front end
// without a window.
using BusyHook = std::function<void(bool busy)>;

// Texts shown by the commands.
inline constexpr std::string_view kBootloaderRefusal = "Device in Bootloader";
inline constexpr std::string_view kBroadcastQuestion = "Really send Broadcast ?";

// set_configurator_pin: the stick's ConfiguratorPin = pin; with save the PIN is stored as
// "pincode" (-1 when that fails; the new PIN stays in effect all the same, a sensor may already
// have taken it). The PIN part shows "Pin" / "No Pin" for the PIN in effect on status_bar when
// one is given, also when storing failed. 0 or -1.
[[nodiscard]] int set_configurator_pin(StickSession& session, Ui* status_bar, int32_t pin,
                                       bool save);
// set_configurator_channel: tunes the stick to channel (stored in the stick with save, for the
// time being otherwise). When the stick does not confirm, nothing changes: the stick's
// ConfiguratorChannel and the channel part keep the channel the stick was on. Once the stick is
// tuned, ConfiguratorChannel = channel and the channel part shows "RF %d" on status_bar when one
// is given; with save the channel is then stored as "rfchannel" (-1 when that fails: the stick
// stays tuned, so state, stick and status bar still agree). 0, the code of rf_set_channel (after
// its box) or -1.
[[nodiscard]] int set_configurator_channel(StickSession& session, Ui* status_bar, uint8_t channel,
                                           bool save);

// True, after the "Device in Bootloader" warning, when target is a record of a sensor that
// runs its bootloader. A broadcast (nullptr) is never refused.
bool refuse_bootloader(const DeviceRecord* target);

// The sensor commands' result rule: a positive code shows "Error %d with action" and then, like
// 0, shows "Done" and clears the detail part; a negative code clears both parts. Returns code.
int sensor_command_result(int code);

// Scan: empties the device view, scans and shows "Error %d scanning devices\n" on failure.
// The caller fills its list from the session's DeviceList.
int command_scan(StickSession& session);
// What a sensor command takes besides its target: the PIN or channel of a setting form (already
// checked), and whether the configurator follows the sensor, taking the same value and storing
// it once the sensor accepted it.
struct SensorCommandInput {
  uint32_t number = 0;
  bool follow_configurator = false;
};

// Runs a row of kSensorCommands on target (nullptr broadcasts; only a broadcastable row is given
// nullptr) as the row says: its refusal of a sensor in its bootloader, its question (No gives
// kCommandDeclined), its status texts, its request and the result rule. Show device tells a
// failure as "Show device: error %d" instead and ends with "Done"; the setting forms start by
// clearing the parts and show nothing while they run.
int command_sensor(StickSession& session, const SensorCommand& command, const DeviceRecord* target,
                   const SensorCommandInput& input = {});
// The Configurator menu's PIN and channel commands (the value already checked): nothing
// happens when the value is the current one and save is off; a failure shows "Error %d";
// success shows "PIN set." / "RF set.".
int command_set_configurator_pin(StickSession& session, int32_t pin, bool save);
int command_set_configurator_channel(StickSession& session, uint8_t channel, bool save);
// A failed operation's box, captioned "ERROR": "<prefix>Error %d !\n\n<why>". Nothing for a
// code of 0 or less.
void failure_box(const Outcome& outcome, std::string_view prefix = {});
// A debug image (firmware.h) is told before it is used: "Debug compile (PATH)!", captioned
// "Info".
void debug_image_box(const std::string& path);
// A tuning the stick did not confirm: "Cannot set RfChannel %d!" with the stick channel index.
void untuned_box(uint8_t index);

// RF Channel Scan: "Done, see list" or "Error %d" at the end, after busy(false); before them
// each tuning that failed is told.
int command_channel_scan(StickSession& session, ChannelScanResult* result = nullptr,
                         const BusyHook& busy = {});
// KillLoggings: "Kill-loggings broadcasted" on success, the failure's box with
// "Kill-loggings:\n" before it otherwise.
int command_kill_loggings(StickSession& session);
// Flash Firmware: the firmware file firmware_path (the window's FirmwareFilePath, the command
// line's FILE) into target (nullptr: broadcast); never refused for a sensor in its bootloader
// (that is where a failed update leaves it). The file is loaded first: a debug image is told in
// a "Debug compile (PATH)!" box. "Firmware update completed" on 0, after busy(false); a
// failure, of the load or of the update, shows its box.
int command_flash_firmware(StickSession& session, const DeviceRecord* target,
                           const std::string& firmware_path, const BusyHook& busy = {});
// The load of Flash Firmware on its own, for work that must come between the check of the file
// and the update (the broadcast's scan): 0 when the file loads; otherwise the load's failure is
// shown and recorded as command_flash_firmware shows and records it, and nothing is sent.
int command_check_firmware_file(StickSession& session, const DeviceRecord* target,
                                const std::string& firmware_path);
// Start Logging into the file log_path (the window's LogFilePath, the command line's --file or
// its default): refuses the bootloader; "Now logging" and "to file PATH" while the Logging
// dialog runs, "End logging" after it; "Logging finished" on success, the failure's box
// otherwise (a sensor that does not acknowledge the request is named, with code 41).
// With timestamps every line recorded starts with the local time to the millisecond
// ("2026-12-16 07:23:32.123 ", log_stamp_text); without, the file is as the sensor sent it.
int command_start_logging(StickSession& session, const DeviceRecord& target,
                          const std::string& log_path, bool timestamps = false);
// Reads one part of the session's sensor_settings ("Reading", then "Read Ok") with the wait
// cursor and busy for the time of the read; a failure shows "Reading error %d" after
// busy(false).
int command_read_settings(StickSession& session, const DeviceRecord& target, SettingsPart part,
                          const BusyHook& busy = {});
// Writes one part of the session's sensor_settings back ("Saving error %d" or "Saved ok.").
int command_save_settings(StickSession& session, const DeviceRecord& target, SettingsPart part);

// What writing settings parts and reading them back gave.
struct SettingsWriteOutcome {
  int code = 0;                              // 0, or the failed exchange's code (its box shown)
  bool read_back = false;                    // the failed exchange was the read back, not a write
  SettingsPart part = SettingsPart::kBasic;  // the part that failed
  SettingsDifference kept;  // code 0: the fields that read back otherwise (a: read, b: written)
};
// An undo and a profile write only the parts with a change: the parts of `target` that `parts`
// names are written one after the other (each as command_save_settings), then each is read
// back, so the outcome says what the sensor holds, not what was sent. Stops at the first
// failure; the session's sensor_settings hold the last read.
SettingsWriteOutcome command_write_settings_parts(StickSession& session, const DeviceRecord& target,
                                                  const SensorSettings& settings,
                                                  SettingsPartSet parts);

}  // namespace qv

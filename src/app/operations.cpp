#include "app/operations.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "app/command_record.h"
#include "app/main_window_state.h"
#include "app/persisted_settings.h"
#include "app/ui.h"
#include "firmware/firmware.h"
#include "link/link.h"
#include "link/stick.h"
#include "sensor/kill_loggings.h"
#include "sensor/logging.h"
#include "sensor/scan.h"

namespace qv {

namespace {

void activity(std::string_view text) { ui().set_status(kActivityPart, text); }
void detail(std::string_view text) { ui().set_status(kDetailPart, text); }
void clear_parts() {
  activity("");
  detail("");
}
void done() {
  activity("Done");
  detail("");
}

void error_box(const std::string& text) {
  ui().message_box(text, "ERROR", BoxIcon::None, BoxButtons::Ok);
}
void info_box(std::string_view text) {
  ui().message_box(text, "Info", BoxIcon::Information, BoxButtons::Ok);
}

std::string error_text(int code) { return "Error " + std::to_string(code); }

// Long work: the window is busy (when the front end gave a hook) and the wait cursor on for the
// guard's life; both are undone in reverse order when it ends, so the outcome shown after its
// scope meets a window that takes input again.
class BusyGuard {
 public:
  explicit BusyGuard(const BusyHook& busy = {}) : busy_(busy) {
    if (busy_) busy_(true);
    ui().set_wait_cursor(true);
  }
  ~BusyGuard() {
    ui().set_wait_cursor(false);
    if (busy_) busy_(false);
  }
  // A copy would switch the cursor and the hook off twice, the first time while the work still
  // runs.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  const BusyHook busy_;  // a copy: the default argument is a temporary
};

bool confirmed(std::string_view question) {
  return ui().message_box(question, "Are you sure ?", BoxIcon::Question, BoxButtons::YesNo) ==
         BoxAnswer::Yes;
}

// The row's refusal: a record of a sensor in its bootloader gets the warning, unless the row is
// sent to it.
bool refused(const SensorCommand& command, const DeviceRecord* target) {
  // The row is tested first because refuse_bootloader shows its warning as a side effect; a row
  // that is sent to a bootloader must not raise it.
  return command.in_bootloader != InBootloader::kSent && refuse_bootloader(target);
}

// "Sending" to one sensor, "Broadcast" to all of them, the row's status text beside it; then the
// request and the result rule.
int send_command(StickSession& session, const SensorCommand& command, const DeviceRecord* target) {
  activity(target ? "Sending" : "Broadcast");
  detail(command.status);
  const int rc = sensor_command(session.stick, target, command.request);
  // The recorder gets the code before sensor_command_result, which may open a box.
  if (session.recorder) session.recorder->command_sent(session, command.cli_name, target, rc);
  return sensor_command_result(rc);
}

int send_plain(StickSession& session, const SensorCommand& command, const DeviceRecord* target) {
  // Refusal comes before the question, so the user is not asked to confirm a command that would
  // not be sent. The row also decides whether a refusal leaves "Done" or empty parts.
  if (refused(command, target)) {
    if (command.in_bootloader == InBootloader::kRefusedDone) {
      done();
    } else {
      clear_parts();
    }
    return kCommandRefused;
  }
  // A row with an empty question is sent without asking.
  if (!command.question.empty() && !confirmed(command.question)) {
    clear_parts();
    return kCommandDeclined;
  }
  return send_command(session, command, target);
}

// The double click is a quick look: the activity part alone, and its own error text.
int show_device(StickSession& session, const SensorCommand& command, const DeviceRecord& target) {
  activity(command.status);
  const int rc = sensor_command(session.stick, &target, command.request);
  if (session.recorder) session.recorder->command_sent(session, command.cli_name, &target, rc);
  // Only a positive code gets a box; a negative one ends in "Done" here, where
  // sensor_command_result would clear the parts.
  if (rc > 0) error_box("Show device: error " + std::to_string(rc));
  activity("Done");
  return rc;
}

// Set Pin Code / Set RF Channel: the setting request in the row's form. The parts are cleared
// first, so a refusal leaves them empty as well.
int set_sensor_value(StickSession& session, const SensorCommand& command,
                     const DeviceRecord& target, const SensorCommandInput& input) {
  clear_parts();
  if (refused(command, &target)) return kCommandRefused;
  const bool pin = command.kind == SensorCommandKind::kSetPin;
  // Keeps the low 8 bits and is used only when a channel is set, so a channel above 255 has to be
  // ruled out by the caller.
  const auto channel = static_cast<uint8_t>(input.number);
  Stick& stick = session.stick;
  int rc = pin ? sensor_set_pin(stick, target, input.number)
               : sensor_set_channel(stick, target, channel);
  // The configurator follows only once the sensor has accepted the value; otherwise it would move
  // away from a sensor that kept the old one. From here rc is the configurator's result, so a
  // failure can be returned although the sensor already holds the new value.
  if (rc == kOk && input.follow_configurator) {
    rc = pin ? set_configurator_pin(session, &ui(), static_cast<int32_t>(input.number), true)
             : set_configurator_channel(session, &ui(), channel, true);
  }
  if (session.recorder) {
    // follow_configurator fills both flags because following passes save as true above: a value
    // taken over is also one to be stored.
    const ValueChange change{command.cli_name, &target, input.follow_configurator,
                             input.follow_configurator, rc};
    if (pin) {
      session.recorder->pin_changed(session, change);
    } else {
      session.recorder->channel_changed(session, change, channel);
    }
  }
  return sensor_command_result(rc);
}

}  // namespace

int set_configurator_pin(StickSession& session, Ui* status_bar, int32_t pin, bool save) {
  Stick& stick = session.stick;
  // The PIN takes effect in memory before it is stored. When storing fails the function returns
  // kNotReady, but the session goes on with the new PIN.
  stick.ConfiguratorPin = pin;
  int rc = kOk;
  if (save) {
    const std::string text = std::to_string(pin);
    if (cfg_write_value(kCfgKeyPath, kCfgPinCode, text.c_str()) != 0) rc = kNotReady;
  }
  // The part shows the PIN every request now carries, stored or not.
  if (status_bar) status_bar->set_status(kPinPart, pin_part_text(stick.ConfiguratorPin));
  return rc;
}

int set_configurator_channel(StickSession& session, Ui* status_bar, uint8_t channel, bool save) {
  Stick& stick = session.stick;
  // A stick that did not confirm is taken to be where it was, and so is the configurator.
  const uint8_t index = stick_channel_index(channel);
  // The stick is tuned before anything else changes, so on failure ConfiguratorChannel, the stored
  // value and the status part all keep the old channel. save goes to the stick as well as deciding
  // the configuration write below.
  int rc = rf_set_channel(stick, index, save);
  if (rc != kOk) {
    untuned_box(index);
    return rc;
  }
  stick.ConfiguratorChannel = channel;
  if (save) {
    const std::string text = std::to_string(stick.ConfiguratorChannel);
    // A failed write returns its code although the stick is already tuned, and the status part
    // still shows the new channel.
    rc = cfg_write_value(kCfgKeyPath, kCfgRfChannel, text.c_str());
  }
  if (status_bar)
    status_bar->set_status(kChannelPart, channel_part_text(stick.ConfiguratorChannel));
  return rc;
}

bool refuse_bootloader(const DeviceRecord* target) {
  // A broadcast has no single record to judge, so nullptr passes without a warning.
  if (!target || !target->in_bootloader) return false;
  ui().message_box(kBootloaderRefusal, "Warning", BoxIcon::Warning, BoxButtons::Ok);
  return true;
}

// The sign of the code picks the ending: 5 shows "Error 5 with action" and then "Done", 0 shows
// "Done" alone, and a negative code clears the parts without a box. The code is handed back
// unchanged so that callers can return it directly.
int sensor_command_result(int code) {
  if (code > 0) error_box(error_text(code) + " with action");
  if (code >= 0) {
    done();
  } else {
    clear_parts();
  }
  return code;
}

int command_scan(StickSession& session) {
  ui().reset_device_view();
  activity("Scanning");
  int rc;
  {
    const BusyGuard guard;
    // Refills session.device_list in place, so a DeviceRecord pointer into that list no longer
    // stands for the same sensor after this call.
    rc = sensor_scan(session.stick, session.device_list);
  }
  if (session.recorder) session.recorder->scanned(session, rc);
  activity("Done");
  // Unlike the sensor commands, a scan shows a box for any code other than kOk, negative ones
  // included.
  if (rc != kOk) error_box(error_text(rc) + " scanning devices\n");
  return rc;
}

int command_sensor(StickSession& session, const SensorCommand& command, const DeviceRecord* target,
                   const SensorCommandInput& input) {
  // Only kPlain may be called with a null target, which means broadcast; the other kinds
  // dereference it without a test.
  switch (command.kind) {
    case SensorCommandKind::kShowDevice:
      return show_device(session, command, *target);
    case SensorCommandKind::kSetPin:
    case SensorCommandKind::kSetChannel:
      return set_sensor_value(session, command, *target, input);
    case SensorCommandKind::kPlain:
      break;
  }
  return send_plain(session, command, target);
}

namespace {

// A long command's outcome once the window is back: its failure's box and empty parts, or the
// box that says it is done and "Done".
int long_command_result(const Outcome& outcome, std::string_view done_text) {
  // Shows nothing for zero or a negative code, so a negative outcome ends with empty parts and no
  // box.
  failure_box(outcome);
  if (outcome.code == kOk) {
    info_box(done_text);
    done();
  } else {
    clear_parts();
  }
  return outcome.code;
}

// A configurator value's outcome: "Error %d", or the activity that says it is set.
int configurator_value_result(int rc, std::string_view set_text) {
  if (rc != kOk) {
    error_box(error_text(rc));
  } else {
    activity(set_text);
  }
  return rc;
}

}  // namespace

int command_set_configurator_pin(StickSession& session, int32_t pin, bool save) {
  clear_parts();
  // The PIN already in use needs no work unless it is to be saved, since the stored value may
  // differ from the one in memory. This early return does not reach the recorder.
  if (pin == session.stick.ConfiguratorPin && !save) return kOk;
  const int rc = set_configurator_pin(session, &ui(), pin, save);
  if (session.recorder)
    session.recorder->pin_changed(session, {"set-configurator-pin", nullptr, false, save, rc});
  return configurator_value_result(rc, "PIN set.");
}

int command_set_configurator_channel(StickSession& session, uint8_t channel, bool save) {
  clear_parts();
  // Skips retuning to the current channel; with save set the stick is tuned again and the value
  // stored.
  if (channel == session.stick.ConfiguratorChannel && !save) return kOk;
  const int rc = set_configurator_channel(session, &ui(), channel, save);
  if (session.recorder) {
    const ValueChange change{"set-configurator-channel", nullptr, false, save, rc};
    session.recorder->channel_changed(session, change, channel);
  }
  // When the tuning fails this is the second box: set_configurator_channel has already named the
  // channel index.
  return configurator_value_result(rc, "RF set.");
}

void failure_box(const Outcome& outcome, std::string_view prefix) {
  if (outcome.code <= 0) return;
  // With code 5 and the prefix "Kill-loggings:\n" the box reads "Kill-loggings:", then "Error 5
  // !", a blank line and the reason.
  error_box(std::string(prefix) + error_text(outcome.code) + " !\n\n" + outcome.why);
}

void debug_image_box(const std::string& path) { info_box("Debug compile (" + path + ")!"); }

void untuned_box(uint8_t index) {
  error_box("Cannot set RfChannel " + std::to_string(index) + "!");
}

int command_channel_scan(StickSession& session, ChannelScanResult* result, const BusyHook& busy) {
  ui().reset_device_view();
  activity("Scanning");
  detail("");
  ChannelScanResult own;
  // The recorder and the boxes below need the findings even when the caller does not ask for them,
  // so a local result stands in.
  ChannelScanResult& found = result ? *result : own;
  int rc;
  {
    const BusyGuard guard(busy);
    rc = rf_channel_scan(session.stick, session.device_list, found);
  }
  if (session.recorder) session.recorder->channel_scanned(session, found, rc);
  // Channels that could not be tuned are reported separately from rc, so these boxes can appear
  // before either ending. They come after the guard's scope, when the window takes input again.
  if (found.untuned) untuned_box(*found.untuned);
  if (found.untuned_back) untuned_box(*found.untuned_back);
  clear_parts();
  if (rc == kOk) {
    info_box("Done, see list");
  } else {
    error_box(error_text(rc));
  }
  return rc;
}

namespace {

void flash_texts(const DeviceRecord* target) {
  activity(target ? "Sending" : "Broadcast");
  detail("Firmware update");
}

void record_flash(StickSession& session, const DeviceRecord* target,
                  const std::string& firmware_path, const FirmwareImage& image, int code) {
  if (!session.recorder) return;
  const auto file =
      std::span<const uint8_t>(image.bytes).first(std::min<size_t>(image.bytes.size(), image.length));
  session.recorder->firmware_flashed(session, target, {firmware_path, file, code});
}

}  // namespace

int command_check_firmware_file(StickSession& session, const DeviceRecord* target,
                                const std::string& firmware_path) {
  const FirmwareLoad load = firmware_load(firmware_path);
  if (load.result == kOk) return kOk;
  flash_texts(target);
  record_flash(session, target, firmware_path, load.image, load.result);
  return long_command_result({load.result, load.error}, "");
}

int command_flash_firmware(StickSession& session, const DeviceRecord* target,
                           const std::string& firmware_path, const BusyHook& busy) {
  flash_texts(target);
  Outcome update;
  {
    const BusyGuard guard(busy);
    ui().peek();
    const FirmwareLoad load = firmware_load(firmware_path);
    if (load.result != kOk) {
      update = {load.result, load.error};
    } else {
      if (load.image.debug) debug_image_box(firmware_path);
      update = firmware_update(session.stick, target, load.image);
    }
    record_flash(session, target, firmware_path, load.image, update.code);
  }
  return long_command_result(update, "Firmware update completed");
}

int command_kill_loggings(StickSession& session) {
  const Outcome killed = kill_loggings(session.stick);
  if (session.recorder) session.recorder->loggings_killed(session, killed.code);
  failure_box(killed, "Kill-loggings:\n");
  // The parts end in "Done" on failure too; only the boxes tell the two endings apart.
  done();
  if (killed.code == kOk) info_box("Kill-loggings broadcasted");
  return killed.code;
}

int command_start_logging(StickSession& session, const DeviceRecord& target,
                          const std::string& log_path, bool timestamps) {
  if (refuse_bootloader(&target)) {
    done();
    return kCommandRefused;
  }
  activity("Sending");
  detail("Start Logging");
  Outcome logged;
  // Stays 0 when start_logging fails before it calls the function below, and the recorder is then
  // told of no lines.
  unsigned lines = 0;
  {
    const BusyGuard guard;
    logged = start_logging(session.stick, target, log_path, [&](LoggingRun& run) {
      // The stamp has to be set before the dialog runs the logging, so that it applies from the
      // start.
      if (timestamps) run.set_line_stamp([] { return log_stamp_text(local_moment_now()); });
      activity("Now logging");
      detail("to file " + log_path);
      // A run that is already over gets no dialog.
      if (!run.ended()) ui().run_logging_dialog(run);
      // Shown while the run ends: the sensor is stopped and the stick taken back, which takes a
      // second or so.
      activity("End logging");
      // The run can be reached only inside this callback, so its count is copied out for the
      // recorder.
      lines = run.lines();
    });
  }
  if (session.recorder) session.recorder->logged(session, target, log_path, lines, logged.code);
  // The core has no words for a missing acknowledgement; Start Logging never fails without one.
  if (logged.code == kNoAck) {
    logged.why = "Sensor " + hex_address(target.address) +
                 " did not acknowledge the request to start logging";
  }
  return long_command_result(logged, "Logging finished");
}

int command_read_settings(StickSession& session, const DeviceRecord& target, SettingsPart part,
                          const BusyHook& busy) {
  activity("Reading");
  detail("");
  SensorSettings& settings = session.sensor_settings;
  int rc;
  {
    const BusyGuard guard(busy);
    // Each part is reset before it is read, so a failed read does not leave an earlier sensor's
    // values standing as this one's. The other part is not reset here.
    if (part == SettingsPart::kBasic) {
      settings_reset_basic(settings);
      rc = settings_read_basic(session.stick, target, settings);
    } else {
      settings_reset_advanced(settings);
      rc = settings_read_advanced(session.stick, target, settings);
    }
  }
  if (session.recorder) session.recorder->settings_read(session, target, part, rc);
  if (rc != kOk) {
    ui().message_box("Reading error " + std::to_string(rc), "Error", BoxIcon::Error,
                     BoxButtons::Ok);
    return rc;
  }
  activity("Read Ok");
  return rc;
}

int command_save_settings(StickSession& session, const DeviceRecord& target, SettingsPart part) {
  Stick& stick = session.stick;
  SensorSettings& settings = session.sensor_settings;
  // Writes whatever session.sensor_settings holds at this moment, so the caller has to fill it
  // first; target only says where it goes.
  const int rc = part == SettingsPart::kBasic ? settings_write_basic(stick, target, settings)
                                              : settings_write_advanced(stick, target, settings);
  if (session.recorder) session.recorder->settings_written(session, target, part, rc);
  if (rc != kOk) {
    activity(error_text(rc));
    ui().message_box("Saving error " + std::to_string(rc), "Error", BoxIcon::Error, BoxButtons::Ok);
    return rc;
  }
  activity("Saved Ok");
  info_box("Saved ok.");
  return rc;
}

SettingsWriteOutcome command_write_settings_parts(StickSession& session, const DeviceRecord& target,
                                                  const SensorSettings& settings,
                                                  SettingsPartSet parts) {
  // Works in two passes, all writes and then all reads: with both parts asked for the order is
  // write basic, write advanced, read basic, read advanced. The first nonzero code ends it, and
  // part with read_back says where: kAdvanced with read_back false means the basic part was
  // already written. settings must not refer to session.sensor_settings, because the read pass
  // overwrites that and the comparison would then match itself.
  SettingsWriteOutcome outcome;
  constexpr SettingsPart kParts[] = {SettingsPart::kBasic, SettingsPart::kAdvanced};
  for (const SettingsPart part : kParts) {
    if (!parts.has(part)) continue;
    // command_save_settings takes its values from the session, so the wanted settings are put
    // there before each write.
    session.sensor_settings = settings;
    outcome.part = part;
    if ((outcome.code = command_save_settings(session, target, part)) != 0) return outcome;
  }
  // Set once every requested write has succeeded; an empty part set gets here as well, without
  // touching the sensor.
  outcome.read_back = true;
  for (const SettingsPart part : kParts) {
    if (!parts.has(part)) continue;
    outcome.part = part;
    if ((outcome.code = command_read_settings(session, target, part)) != 0) return outcome;
    const SettingsDifference d = settings_difference(session.sensor_settings, settings, part);
    // Differences from both parts add up in one list. A field that reads back differently is not
    // an error code, so a caller has to look at kept even when code is 0.
    outcome.kept.fields.insert(outcome.kept.fields.end(), d.fields.begin(), d.fields.end());
  }
  return outcome;
}

}  // namespace qv

// The main window's commands: each resolves what it acts on, asks what it must ask and runs its
// body from app/operations.h, which shows the texts, boxes and outcome.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/flash_confirmation.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "app/window_model.h"
#include "link/stick.h"

namespace qv {

namespace {

void clear_parts() {
  ui().set_status(kActivityPart, "");
  ui().set_status(kDetailPart, "");
}

// A command that ends with an exception (a fault of the program's own) is said in a box and
// the window goes on, as a failed command's does: the window is never taken down with it.
template <typename Body>
void guarded(const Body& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ui().message_box(std::string("The command failed: ") + e.what(), "Error", BoxIcon::Error,
                     BoxButtons::Ok);
  }
}

}  // namespace

void WindowModel::dispatch(int command_id) {
  const WindowCommand* command = find_window_command(command_id);
  if (!command) return;
  const ScopedUi relay(*relay_);
  guarded([&] {
    if (command->sensor) return run_sensor_command(*command);
    run(command->id);
  });
}

void WindowModel::on_list_double_click() {
  const ScopedUi relay(*relay_);
  guarded([&] {
    const auto line = ui_.current_line();
    const DeviceRecord* record = line ? line_record(*line) : nullptr;
    if (record) command_sensor(session_, kSensorCommands[kDoubleClickRow], record);
  });
}

void WindowModel::run(CommandId id) {
  switch (id) {
    case CommandId::kScan:
      return scan();
    case CommandId::kClear:
      return clear();
    case CommandId::kExit:
      return ui_.close_window();
    case CommandId::kSelectFirmwareFile:
      return select_firmware_file();
    case CommandId::kSelectLogFile:
      return select_log_file();
    case CommandId::kAbout:
      return ui_.show_about();
    case CommandId::kShowAdvanced:
      return show_advanced();
    case CommandId::kRfChannelScan:
      return rf_channel_scan();
    case CommandId::kSetConfiguratorChannel:
      return set_configurator_channel();
    case CommandId::kSetConfiguratorPin:
      return set_configurator_pin();
    case CommandId::kKillLoggings:
      return kill_loggings();
    case CommandId::kBasicSettingsButton:
    case CommandId::kBasicSettings:
      return settings_dialog(SettingsPart::kBasic);
    case CommandId::kAdvancedSettings:
      return settings_dialog(SettingsPart::kAdvanced);
    case CommandId::kFlashFirmware:
      return flash_firmware();
    case CommandId::kStartLogging:
      return start_logging();
    case CommandId::kHistory:
      return show_history();
    case CommandId::kSiteName:
      return set_site_name();
    case CommandId::kUndoLastChange:
      return undo_last_change();
    case CommandId::kSaveProfile:
      return save_profile();
    case CommandId::kApplyProfile:
      return apply_profile();
    case CommandId::kCommissioningReport:
      return commissioning_report();
    case CommandId::kOpenSitePlan:
      return open_site_plan();
    case CommandId::kLogTimestamps:
      return toggle_log_timestamps();
    default:
      return;  // the sensor commands run from their rows (dispatch)
  }
}

NumberEntry WindowModel::ask_number(NumberDialogId id, std::string_view initial_text) {
  // The entry is the command's: unset before the dialog opens, and only a confirmed dialog
  // hands one back.
  const NumberDialogResult r = ui_.run_number_dialog(number_dialog(id), initial_text);
  return r.result == kDialogConfirmed ? r.entry : NumberEntry{};
}

// ---- commands without a target ---------------------------------------------------------------

void WindowModel::scan() {
  Busy busy(*this, false);
  busy.set(true);
  // command_scan empties the view; the list is filled only from a complete scan, so the records
  // of a failed one stay in the DeviceList without a line.
  if (command_scan(session_) == 0) fill_list();
}

void WindowModel::clear() {
  reset_device_view();
  device_list_clear(session_.device_list);
}

void WindowModel::select_firmware_file() {
  if (auto path = ui_.choose_firmware_file(firmware_file_path_))
    firmware_file_path_ = std::move(*path);
}

void WindowModel::select_log_file() {
  if (auto path = ui_.choose_log_file(log_file_path_)) log_file_path_ = std::move(*path);
}

void WindowModel::show_advanced() {
  clear_parts();
  const NumberEntry entry = ask_number(NumberDialogId::kAdvancedCode);
  // A wrong code gets no answer at all.
  if (entry.number && *entry.number == advanced_access_code()) unlock_advanced_menu();
}

// The list shows the scan's lines as they come; the chart beside it what the scan heard, once
// it is over (also when it failed or was stopped part of the way), before its outcome's box.
void WindowModel::rf_channel_scan() {
  Busy busy(*this, false);
  operation_status_bar_ = &ui_;
  ChannelScanResult result;
  command_channel_scan(session_, &result, [&](bool on) {
    if (!on) operation_status_bar_ = nullptr;
    busy.set(on);
    if (!on) ui_.show_channel_chart(result);
  });
  operation_status_bar_ = nullptr;
}

// The option is kept for the next run; when the store cannot keep it, it holds for this one.
void WindowModel::toggle_log_timestamps() {
  log_timestamps_ = !log_timestamps_;
  ui_.set_command_checked(CommandId::kLogTimestamps, log_timestamps_);
  if (cfg_write_value(kCfgKeyPath, kCfgLogTimestamps, log_timestamps_ ? "1" : "0") != 0) {
    ui().message_box("The option could not be stored; it is used until the window closes.",
                     "Warning", BoxIcon::Warning, BoxButtons::Ok);
  }
}

void WindowModel::set_configurator_channel() {
  clear_parts();
  const NumberEntry entry = ask_number(NumberDialogId::kConfiguratorChannel,
                                       std::to_string(session_.stick.ConfiguratorChannel));
  if (!entry.number || *entry.number > kMaxChannel) return;
  // command_set_configurator_channel ends at once on the current channel without save.
  command_set_configurator_channel(session_, static_cast<uint8_t>(*entry.number),
                                   entry.box.value_or(false));
}

void WindowModel::set_configurator_pin() {
  clear_parts();
  const NumberEntry entry = ask_number(NumberDialogId::kConfiguratorPin);
  if (!entry.number || *entry.number > kMaxPin) return;
  command_set_configurator_pin(session_, static_cast<int32_t>(*entry.number),
                               entry.box.value_or(false));
}

void WindowModel::kill_loggings() { command_kill_loggings(session_); }

void WindowModel::settings_dialog(SettingsPart part) {
  selected_sensor_ = select_one_sensor(true);
  if (!selected_sensor_) return;
  // The read is long work (up to two seconds and more): the window takes no input meanwhile. A
  // failed read has shown its box and leaves "Reading" in the activity part.
  {
    Busy busy(*this, false);
    const BusyHook show_busy = [&](bool on) { busy.set(on); };
    if (command_read_settings(session_, *selected_sensor_, part, show_busy) != 0) return;
  }
  operation_status_bar_ = &ui_;
  if (part == SettingsPart::kBasic) {
    ui_.run_basic_settings_dialog(session_, *selected_sensor_);
  } else {
    ui_.run_advanced_settings_dialog(session_, *selected_sensor_);
  }
  operation_status_bar_ = nullptr;
  ui().set_status(kActivityPart, "");
}

// ---- the record ------------------------------------------------------------------------------

// History acts on one sensor as the settings dialogs do (a sensor in its bootloader has a
// history too) and reads the record only when the table opens, so it shows what the commands
// just did.
void WindowModel::show_history() {
  if (!record_) return;
  const DeviceRecord* sensor = select_one_sensor(false);
  if (!sensor) return;
  std::vector<HistoryRow> rows;
  const std::string problem = record_->history(sensor->address, &rows);
  if (!problem.empty()) {
    ui().message_box("Cannot read the record: " + problem, "Warning", BoxIcon::Warning,
                     BoxButtons::Ok);
    return;
  }
  TableDialog table{history_title(sensor->address), {}, {}};
  for (std::string_view h : kHistoryHeaders) table.headers.emplace_back(h);
  for (HistoryRow& r : rows)
    table.rows.push_back(
        {std::move(r.time), std::move(r.site), std::move(r.kind), std::move(r.what)});
  ui_.show_table(table);
}

// The name takes effect at once, for this run, whether or not the store keeps it.
void WindowModel::set_site_name() {
  auto entered = ui_.ask_text({std::string(kSiteNameTitle), std::string(kSiteNameLabel), site_});
  if (!entered) return;
  std::string site = trimmed_site_name(*entered);
  if (site == site_) return;
  site_ = std::move(site);
  if (record_) record_->set_site(site_);
  show_title();
  if (cfg_write_value(kCfgKeyPath, kCfgSiteName, site_.c_str()) != 0) {
    ui().message_box("The site name could not be stored; it is used until the window closes.",
                     "Warning", BoxIcon::Warning, BoxButtons::Ok);
  }
}

// ---- commands on the target ------------------------------------------------------------------

// A row of kSensorCommands: the setting forms ask for their number after the target is known.
void WindowModel::run_sensor_command(const WindowCommand& command) {
  const CommandTarget target = sensor_target(command.id);
  if (!target) return;
  if (const auto input = ask_sensor_input(*command.sensor))
    command_sensor(session_, *command.sensor, *target, *input);
}

std::optional<SensorCommandInput> WindowModel::ask_sensor_input(const SensorCommand& command) {
  const bool pin = command.kind == SensorCommandKind::kSetPin;
  if (!pin && command.kind != SensorCommandKind::kSetChannel) return SensorCommandInput{};
  clear_parts();
  const NumberEntry entry =
      ask_number(pin ? NumberDialogId::kSensorPin : NumberDialogId::kSensorChannel);
  if (!entry.number || *entry.number > (pin ? kMaxPin : kMaxChannel)) return std::nullopt;
  return SensorCommandInput{*entry.number, entry.box.value_or(false)};
}

// After "Firmware update completed" the window confirms the update as `qorvemo flash` does:
// it waits for the restart, scans and compares (an addressed sensor found in its bootloader is
// sent the image again, a few times), says the outcome and names every sensor that is not
// confirmed; the list then shows what the sensors run now. A broadcast is offered only on
// an empty list, so for one the window scans first: the versions before are the evidence. The
// file is checked before that scan, as the command line checks it before it opens the port: a
// file that does not load sends nothing and leaves the list as it was.
void WindowModel::flash_firmware() {
  const CommandTarget target = sensor_target(CommandId::kFlashFirmware);
  if (!target) return;
  Busy busy(*this, true);
  // The update and the confirmation work on a copy: the scans refill the DeviceList.
  const std::optional<DeviceRecord> record =
      *target ? std::optional<DeviceRecord>(**target) : std::nullopt;
  const bool broadcast = !record;
  if (broadcast) {
    if (command_check_firmware_file(session_, nullptr, firmware_file_path_) != kOk) return;
    busy.set(true);
    if (command_scan(session_) != kOk) return;
  }
  const DeviceRecord* flashed = record ? &*record : nullptr;
  std::vector<FlashedSensor> sensors = flash_targets(session_.device_list, flashed, true);
  FlashRun run;
  run.busy = [&](bool on) { busy.set(on); };
  const FlashRunResult result =
      flash_firmware_confirmed(session_, flashed, firmware_file_path_, sensors, run);
  // A failed update or scan has shown its box.
  if (result.update != kOk || result.scan != kOk) return;
  fill_list();
  const FlashSummary summary = flash_summary(sensors, kRestartWaitS);
  ui().set_status(kActivityPart, summary.status);
  if (!summary.warning.empty())
    ui().message_box(summary.warning, "Warning", BoxIcon::Warning, BoxButtons::Ok);
}

// The handshake before the Logging dialog waits on the wire like the other long operations:
// the window takes no input meanwhile, so nothing typed then lands in the dialog.
void WindowModel::start_logging() {
  const CommandTarget target = sensor_target(CommandId::kStartLogging);
  if (!target) return;
  Busy busy(*this, false);
  busy.set(true);
  command_start_logging(session_, **target, log_file_path_, log_timestamps_);
}

}  // namespace qv

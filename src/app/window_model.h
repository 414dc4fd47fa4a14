// The main window without its widgets: its state, its start, the list of sensors, the rules that
// turn the list's selection into the sensor a command acts on, and the dispatch of every command
// of the menu and the buttons.
//
// One WindowModel lives as long as the window. It works on the StickSession of the window's
// stick (app/stick_session.h: the stick, its DeviceList and the SensorSettings last read), which
// outlives it, and keeps the window-wide values as its own state: the selected sensor, the
// operation status bar and the two files (FirmwareFilePath, LogFilePath) that Flash Firmware and
// Start Logging are given. It talks to the widgets only through WindowUi and runs the commands'
// bodies from app/operations.h, which report through qv::ui(): while a command runs, the model
// installs a Ui of its own that passes everything to the WindowUi but keeps the list calls of
// the core (the scans empty the list, the RF channel scan adds lines) in the model's state.
// Every command runs to completion inside dispatch(); nothing is queued.
//
// With a record (app/record_access.h) the window records what its commands do: its session
// reports to the record's recorder, the events carry the site name in effect (kept in the
// persisted settings, shown in the title), and the "&Record" popup shows a sensor's history,
// takes its last settings write back, keeps its settings in a profile or puts a profile on it,
// and writes the commissioning certificate. Without one the popup is grey. A record that runs
// site jobs opens the "Si&te" popup: a site plan, checked and run in the Site dialog.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/operations.h"
#include "app/record_access.h"
#include "app/stick_session.h"
#include "app/window_ui.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

struct StartupResult;

// ---- default file paths ----------------------------------------------------------------------

inline constexpr std::string_view kDefaultFirmwareFileName = "APP_QOR_VEMO.vfw";

// What the window's start needs from the system to choose the default files.
struct WindowEnvironment {
  // The program file's full path; none when it cannot be obtained.
  std::optional<std::string> program_path;
  // Whether files can be created in a folder (given with its trailing separator). Empty: the
  // program's folder is taken as it is (Windows, where the program's folder is the rule).
  std::function<bool(const std::string& folder)> folder_writable;
  // The user's home folder, used instead of a program folder that is not writable.
  std::string home_folder;
  // The local date at the window's start.
  std::tm today{};
  // Why the per-user settings file cannot be used (app/persisted_settings.h); empty when it can.
  std::string settings_store_problem;
};

// The real system: the running program's path, the home folder, today's date from the log
// time source (sensor/logging.h) and, on Linux, a writability test.
WindowEnvironment system_window_environment();

// The folder part of a program path: cut after the last "/" or "\", the separator kept. A path
// without a separator stays whole (so the default files are glued to it), as the window always
// did.
std::string program_folder(std::string_view program_path);

struct DefaultFilePaths {
  std::string firmware;  // <folder>APP_QOR_VEMO.vfw
  std::string log;       // <folder>qorlog_YYYYMMDD.txt, dated today
};

// The folder is the program's folder, empty when the program path is unknown. When the program
// path has a folder and folder_writable says it cannot be written (an installed program), the
// home folder takes its place, so that logging and the file dialogs start somewhere usable.
DefaultFilePaths default_file_paths(const WindowEnvironment& env);

// ---- the model -------------------------------------------------------------------------------

// A line of the sensor list: its text and the index in the session's DeviceList it stands for
// (none for an RF channel scan line).
struct WindowLine {
  std::string text;
  std::optional<size_t> record;
  bool operator==(const WindowLine&) const = default;
};

// The sensor a command on the target acts on: a DeviceList record, nullptr for a broadcast
// (what the sensor operations take), or none when the command ends here.
using CommandTarget = std::optional<const DeviceRecord*>;

// Selection messages (the broadcast question is in app/operations.h).
inline constexpr std::string_view kScanAndSelectFirst = "Please scan and select one device first";
inline constexpr std::string_view kSelectOneFirst = "Please select one device first";
inline constexpr std::string_view kScanDevicesFirst = "Please scan devices first";

class WindowModel {
 public:
  // record: where the window records, none for a window that records nothing; it outlives
  // the model, and the session reports to its recorder from now on.
  WindowModel(WindowUi& ui, StickSession& session, RecordAccess* record = nullptr);
  ~WindowModel();
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;

  // The window's start: hides "Allow BC" unless in expert mode and the sensor buttons, greys
  // Identify, Basic and Advanced Settings, locks or unlocks the Advanced menu (expert mode, or a
  // stored "showadvanced" that begins with a non-zero number, unlocks it), shows the five status
  // parts (reducing the stick's ConfiguratorPin unless in expert mode) and sets
  // FirmwareFilePath and LogFilePath to their defaults. A settings file that cannot be used is
  // named in a warning. The site name is read from the store and shown in the title, and the
  // "&Record" popup is greyed unless the window records.
  void initialise(const StartupResult& startup, const WindowEnvironment& env);
  // After the window has closed: what the record still could not write is tried once more, and
  // what is left is named in a warning, so that nothing goes missing unsaid.
  void closed();

  // Runs the command with this ID; an ID the window does not know is ignored.
  void dispatch(int command_id);
  void dispatch(CommandId id) { dispatch(static_cast<int>(id)); }
  // Show device: a double click on the list acts on the current line when it stands for a
  // record (no refusal, no broadcast); otherwise nothing happens.
  void on_list_double_click();

  // Empties the list, hides the sensor buttons and greys Identify, Basic and Advanced Settings,
  // and the Record items that act on one sensor (History, Undo Last Change, Save and Apply
  // Profile).
  void reset_device_view();
  // Appends a line per DeviceList record, in DeviceList order; with at least one record the
  // sensor buttons show and their menu items are enabled. The list is not emptied first.
  void fill_list();

  // The DeviceList record for the Basic and Advanced Settings commands: the one selected line,
  // or line 0 when nothing is selected and the DeviceList holds exactly one record; with
  // refuse_bootloader a sensor in its bootloader is refused. Every failure has shown its
  // warning and gives nullptr.
  const DeviceRecord* select_one_sensor(bool refuse_bootloader);
  // The target of a command on the target (see CommandTarget); a broadcast is offered, after
  // the question, only for a broadcastable command with an empty DeviceList, nothing selected
  // and "Allow BC" shown and ticked. Does not look at in_bootloader.
  CommandTarget sensor_target(CommandId command);

  // ---- state, for the widgets and tests ----
  const std::vector<WindowLine>& lines() const { return lines_; }
  // Menu items not greyed here are always enabled.
  bool command_enabled(CommandId id) const;
  // The "&Advanced" popup is enabled (and Show Advanced grey).
  bool advanced_unlocked() const { return advanced_unlocked_; }
  bool expert() const { return expert_; }
  bool window_enabled() const { return window_enabled_; }
  bool buttons_enabled() const { return buttons_enabled_; }
  // SelectedSensor: the record the settings dialogs work on, set by Basic / Advanced Settings.
  const DeviceRecord* selected_sensor() const { return selected_sensor_; }
  // OperationStatusBar: the window's status bar while the RF channel scan or a settings dialog
  // runs, null otherwise.
  Ui* operation_status_bar() const { return operation_status_bar_; }
  // FirmwareFilePath: the file Flash Firmware programs, chosen with Select Firmware File.
  const std::string& firmware_file_path() const { return firmware_file_path_; }
  // LogFilePath: the file Start Logging appends to, chosen with Select Log File.
  const std::string& log_file_path() const { return log_file_path_; }
  // The site name in effect for what the window records; empty: none.
  const std::string& site() const { return site_; }
  // Log Timestamps: Start Logging puts the local time before each line recorded.
  bool log_timestamps() const { return log_timestamps_; }
  bool records() const { return record_ != nullptr; }
  // The stick the window works on, with its DeviceList and settings.
  StickSession& session() { return session_; }

 private:
  // The title: the site name in effect, and whether the record fails to write.
  void show_title();
  // Passes every Ui call to the WindowUi, except the list calls of the core.
  class Relay;
  // Disables the window (and with buttons the four buttons) for the life of one long
  // operation; whatever happens, both are enabled again when it goes.
  class Busy;
  // The Site dialog's operations on an open plan.
  class SiteJob;

  void set_command_enabled(CommandId id, bool enabled);
  void set_sensor_view(bool shown);
  void add_channel_line(std::string_view text);
  void set_window_enabled(bool enabled);
  void set_buttons_enabled(bool enabled);
  void unlock_advanced_menu();
  // The record a list line stands for; nullptr for a line that does not exist or stands for none.
  const DeviceRecord* line_record(int line) const;
  // Shows a selection or bootloader warning.
  void warn(std::string_view text);
  // Opens a number dialog with a fresh entry; the entry only when the dialog was confirmed.
  NumberEntry ask_number(NumberDialogId id, std::string_view initial_text = {});

  void run(CommandId id);
  void scan();
  void clear();
  void select_firmware_file();
  void select_log_file();
  void show_advanced();
  void rf_channel_scan();
  void set_configurator_channel();
  void set_configurator_pin();
  void kill_loggings();
  void settings_dialog(SettingsPart part);
  void flash_firmware();
  void start_logging();
  void show_history();
  void set_site_name();
  void undo_last_change();
  void save_profile();
  void apply_profile();
  void commissioning_report();
  void open_site_plan();
  void toggle_log_timestamps();
  // Writes the plan's parts to the sensor and reads them back (the window busy meanwhile), then
  // says what the sensor holds: done_text when it holds what was written.
  void write_settings(const DeviceRecord& sensor, const SensorSettings& settings,
                      SettingsPartSet parts, const std::string& done_text);
  // Reads these parts of the sensor into the session's settings, the window busy meanwhile;
  // false when a read failed (its box shown).
  bool read_parts(const DeviceRecord& sensor, SettingsPartSet parts);
  void run_sensor_command(const WindowCommand& command);
  // What a sensor command takes besides its target: for a setting form the number its dialog
  // gives; none when the dialog ends the command.
  std::optional<SensorCommandInput> ask_sensor_input(const SensorCommand& command);

  WindowUi& ui_;
  StickSession& session_;
  RecordAccess* record_;
  std::unique_ptr<Ui> relay_;  // a Relay
  std::vector<WindowLine> lines_;
  std::map<CommandId, bool> greyed_;
  bool advanced_unlocked_ = false;
  bool expert_ = false;
  bool window_enabled_ = true;
  bool buttons_enabled_ = true;
  const DeviceRecord* selected_sensor_ = nullptr;
  Ui* operation_status_bar_ = nullptr;
  std::string firmware_file_path_;
  std::string log_file_path_;
  std::string site_;
  // Where the Record popup's file dialogs start: the file last chosen in each.
  std::string profile_path_;
  std::string report_path_;
  std::string site_plan_path_;
  bool log_timestamps_ = false;
};

class WindowModel::Busy {
 public:
  Busy(WindowModel& model, bool buttons) : model_(model), buttons_(buttons) {}
  ~Busy() { set(false); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  // Disables (busy) or enables (not busy) the window and, with buttons, the four buttons.
  void set(bool busy) {
    if (busy) model_.set_window_enabled(false);
    if (buttons_) model_.set_buttons_enabled(!busy);
    if (!busy) model_.set_window_enabled(true);
  }

 private:
  WindowModel& model_;
  bool buttons_;
};

// Whether a stored "showadvanced" unlocks the Advanced menu at start: it begins (after white
// space) with a decimal integer other than 0.
bool show_advanced_unlocks(const std::optional<std::string>& stored);

}  // namespace qv

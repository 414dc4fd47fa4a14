// The main window as its command dispatch sees it: the commands of the menu and the buttons,
// the number dialogs and the window-specific part of the UI seam.
//
// The window's model (app/window_model.h) keeps the window's state and decides everything; a
// WindowUi only shows what it is told and reports what the user did. The Qt widgets implement
// it, tests implement it with a script. Commands reach the model as their IDs; a WindowUi never
// delivers a command whose menu item is grey or whose button is hidden, and the model does not
// check that again (its rules stay testable on their own).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_ids.h"
#include "app/sensor_commands.h"
#include "app/site_window.h"
#include "app/ui.h"
#include "sensor/channel.h"

namespace qv {

struct DeviceRecord;
struct StickSession;

// ---- commands --------------------------------------------------------------------------------

// The popups in menu-bar order: a popup's CommandPlace is its position, by which the windows
// grey a whole popup.
inline constexpr auto kMenuPopupTexts =
    std::to_array<std::string_view>({"&Configurator", "&Sensor", "&Advanced", "&Help", "&Record",
                                     "Si&te"});

struct WindowCommand {
  CommandId id;
  std::string_view name;  // for traces and tests
  CommandPlace place;
  std::string_view text;  // button or menu item text, "&" before the mnemonic
  bool broadcastable;     // the target rule may offer a broadcast (expert mode, "Allow BC")
  // The row of kSensorCommands the command runs; none for the window's own commands.
  const SensorCommand* sensor = nullptr;
  bool checkable = false;  // an option: the item shows a tick while it is on
};

namespace window_table {

// A sensor command's name in the window: its menu text without the "&".
struct Title {
  std::array<char, 40> chars{};
  size_t size = 0;
};

inline constexpr auto kSensorTitles = [] {
  std::array<Title, kSensorCommands.size()> titles{};
  for (size_t i = 0; i < kSensorCommands.size(); ++i) {
    if (!kSensorCommands[i].menu) continue;
    for (char c : kSensorCommands[i].menu->text)
      if (c != '&') titles[i].chars[titles[i].size++] = c;
  }
  return titles;
}();

constexpr size_t row_of_menu_item(CommandId id) {
  size_t i = 0;
  while (i < kSensorCommands.size() &&
         !(kSensorCommands[i].menu && kSensorCommands[i].menu->id == id))
    ++i;
  return i;
}

// The window's command for row i of kSensorCommands, as a menu item or as a button.
constexpr WindowCommand sensor_item(size_t i, CommandId id, CommandPlace place) {
  const SensorCommand& row = kSensorCommands[i];
  return {id,
          std::string_view(kSensorTitles[i].chars.data(), kSensorTitles[i].size),
          place,
          row.menu->text,
          row.broadcastable,
          &row};
}

// A button that runs the sensor command of a menu item.
constexpr WindowCommand sensor_button(CommandId button, CommandId item) {
  return sensor_item(row_of_menu_item(item), button, CommandPlace::kButton);
}

constexpr size_t menu_item_count() {
  size_t n = 0;
  for (const SensorCommand& c : kSensorCommands) n += c.menu ? 1 : 0;
  return n;
}

// The window's own commands with every sensor command's menu item put in after the item its row
// names, in its popup. An item that cannot be placed (an `after` that is no item of its popup)
// leaves an entry with no text, which the static_assert below reports.
template <size_t N>
constexpr std::array<WindowCommand, N + menu_item_count()> with_sensor_items(
    const std::array<WindowCommand, N>& own) {
  std::array<WindowCommand, N + menu_item_count()> all{};
  size_t size = 0;
  for (const WindowCommand& c : own) all[size++] = c;
  std::array<bool, kSensorCommands.size()> placed{};
  // An item may follow another sensor command's item: place rows until no row can be placed.
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < kSensorCommands.size(); ++i) {
      const auto& item = kSensorCommands[i].menu;
      if (!item || placed[i]) continue;
      size_t at = 0;
      while (at < size && !(all[at].id == item->after && all[at].place == item->popup)) ++at;
      if (at == size) continue;
      for (size_t k = size; k > at + 1; --k) all[k] = all[k - 1];
      all[at + 1] = sensor_item(i, item->id, item->popup);
      ++size;
      placed[i] = progress = true;
    }
  }
  return all;
}

}  // namespace window_table

// The window's own commands: the four buttons, then each popup's items in menu order. The items
// of the sensor commands are kSensorCommands' (app/sensor_commands.h); the Identify button runs
// the Identify row.
inline constexpr auto kWindowOwnCommands = std::to_array<WindowCommand>({
    {CommandId::kScan, "Scan", CommandPlace::kButton, "&Scan", false},
    {CommandId::kClear, "Clear", CommandPlace::kButton, "&Clear", false},
    window_table::sensor_button(CommandId::kIdentifyButton, CommandId::kIdentify),
    {CommandId::kBasicSettingsButton, "Basic Settings", CommandPlace::kButton, "Basic &Settings",
     false},
    {CommandId::kRfChannelScan, "RF Channel Scan", CommandPlace::kConfiguratorMenu,
     "&RF Channel Scan", false},
    {CommandId::kSetConfiguratorPin, "Set Configurator Pin Code", CommandPlace::kConfiguratorMenu,
     "Set Configurator &Pin Code", false},
    {CommandId::kSetConfiguratorChannel, "Set Configurator RF Channel",
     CommandPlace::kConfiguratorMenu, "Set Configurator RF &Channel", false},
    {CommandId::kExit, "Exit", CommandPlace::kConfiguratorMenu, "E&xit", false},
    {CommandId::kBasicSettings, "Basic Settings", CommandPlace::kSensorMenu, "&Basic Settings",
     false},
    {CommandId::kSelectFirmwareFile, "Select Firmware File", CommandPlace::kSensorMenu,
     "Select F&irmware File", false},
    {CommandId::kFlashFirmware, "Flash Firmware", CommandPlace::kSensorMenu, "&Flash Firmware",
     true},
    {CommandId::kAdvancedSettings, "Advanced Settings", CommandPlace::kAdvancedMenu,
     "&Advanced Settings", false},
    {CommandId::kSelectLogFile, "Select Log File", CommandPlace::kAdvancedMenu, "Select Lo&g File",
     false},
    {CommandId::kStartLogging, "Start Logging", CommandPlace::kAdvancedMenu, "St&art Logging",
     false},
    {CommandId::kLogTimestamps, "Log Timestamps", CommandPlace::kAdvancedMenu, "Log &Timestamps",
     false, nullptr, true},
    {CommandId::kAbout, "About", CommandPlace::kHelpMenu, "A&bout...", false},
    {CommandId::kKillLoggings, "KillLoggings", CommandPlace::kHelpMenu, "&KillLoggings", false},
    {CommandId::kShowAdvanced, "Show Advanced", CommandPlace::kHelpMenu, "&Show Advanced", false},
    {CommandId::kHistory, "History", CommandPlace::kRecordMenu, "&History...", false},
    {CommandId::kSiteName, "Site Name", CommandPlace::kRecordMenu, "Site &Name...", false},
    {CommandId::kUndoLastChange, "Undo Last Change", CommandPlace::kRecordMenu, "&Undo Last Change",
     false},
    {CommandId::kSaveProfile, "Save Profile", CommandPlace::kRecordMenu, "Save &Profile...", false},
    {CommandId::kApplyProfile, "Apply Profile", CommandPlace::kRecordMenu, "&Apply Profile...",
     false},
    {CommandId::kCommissioningReport, "Commissioning Report", CommandPlace::kRecordMenu,
     "Commissioning &Report...", false},
    {CommandId::kOpenSitePlan, "Open Site Plan", CommandPlace::kSiteMenu, "&Open Site Plan...",
     false},
});

// Every command: the four buttons, then each popup's items in menu order.
inline constexpr auto kWindowCommands = window_table::with_sensor_items(kWindowOwnCommands);
static_assert(std::none_of(kWindowCommands.begin(), kWindowCommands.end(),
                           [](const WindowCommand& c) { return c.text.empty(); }),
              "every sensor command's menu item follows an item of its popup");

// The table row of a command ID; none for an ID the window does not know (it is ignored).
const WindowCommand* find_window_command(int id);

// ---- texts of the window ---------------------------------------------------------------------

inline constexpr std::string_view kAllowBroadcastText = "Allow BC";
inline constexpr std::string_view kProductName = "qor.vemo Configurator";
inline constexpr std::string_view kProductVersion = "V1.4, 2023";
inline constexpr std::string_view kAboutGroupText = "About this program...";
inline constexpr std::string_view kAboutTitle = "About";

// The window's title: the product's name, " - <site>" while a site name is in effect, and
// " - not recording (N events kept)" while the record cannot write what the window does.
std::string window_title_text(std::string_view site, size_t unrecorded = 0);
// The box the window shows when it closes with events its record could not write.
inline constexpr std::string_view kUnrecordedAtCloseText =
    "The ledger could not record these events of this session; they are not in it:";

// The RF channel scan's chart (WindowUi::show_channel_chart): its window's title, its axes and
// series; what goes where is its model's (app/channel_chart_model.h).
inline constexpr std::string_view kChannelChartTitle = "RF Channels";
inline constexpr std::string_view kChannelAxisText = "Channel";
inline constexpr std::string_view kChannelRepliesText = "Replies";
inline constexpr std::string_view kChannelRssiText = "Strongest RSSI";
inline constexpr std::string_view kChannelNotProbedText = "Not probed";

// The five status bar parts: where the first four end, in pixels; the last takes the rest.
inline constexpr std::array<int, 4> kStatusPartEnds = {50, 95, 135, 220};

// The Logging dialog's texts (its model is LoggingDialog, sensor/logging.h).
inline constexpr std::string_view kLoggingTitle = "Logging";
inline constexpr std::string_view kLoggingNowText = "Now logging";
inline constexpr std::string_view kLoggingEndText = "End";
inline constexpr std::string_view kLoggingLinesText = "Lines:";

// The file dialogs' filters (a description and its pattern) and default extensions.
struct FileFilter {
  std::string_view description;
  std::string_view pattern;
};
inline constexpr std::array<FileFilter, 1> kFirmwareFileFilters = {
    {{"Firmware Files (*.vfw)", "*.vfw"}}};
inline constexpr std::string_view kFirmwareFileExtension = "vfw";
inline constexpr std::array<FileFilter, 2> kLogFileFilters = {
    {{"Text Files (*.txt)", "*.txt"}, {"All Files (*.*)", "*.*"}}};
inline constexpr std::string_view kLogFileExtension = "txt";
inline constexpr std::array<FileFilter, 1> kProfileFileFilters = {{{"Profile (*.json)", "*.json"}}};
// A site plan: as a spreadsheet exports it, or its JSON form.
inline constexpr std::array<FileFilter, 3> kSitePlanFileFilters = {
    {{"Site plan (*.csv *.json)", "*.csv;*.json"},
     {"CSV table (*.csv)", "*.csv"},
     {"JSON document (*.json)", "*.json"}}};
// The certificate's formats; the Commissioning Report dialog offers those the build writes
// (RecordAccess::report_extensions).
inline constexpr std::array<FileFilter, 3> kReportFileFilters = {
    {{"PDF certificate (*.pdf)", "*.pdf"},
     {"HTML page (*.html)", "*.html"},
     {"CSV table (*.csv)", "*.csv"}}};

// A file dialog of the "&Record" popup: a save dialog (the folder must exist, it asks before
// overwriting) or an open dialog (the file must exist). A name typed without an extension gets
// the chosen filter's.
struct FileDialogForm {
  std::string title;
  bool save = false;
  std::vector<FileFilter> filters;  // the first is chosen when it opens
};
// A filter's extension: "json" for "*.json".
std::string_view filter_extension(const FileFilter& filter);

// The list line of a DeviceList record: "kervan Sensor [%08lx] %s (RSSI:%u, RF:%s)" with the
// address, firmware version, RSSI and RF version.
std::string sensor_line_text(const DeviceRecord& record);

// ---- the record ------------------------------------------------------------------------------

// A table to read, with a Close button: History shows the selected sensor's recorded events in
// it, one row each, oldest first, so the newest is the last row.
struct TableDialog {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // as many cells as headers
};
inline constexpr auto kHistoryHeaders =
    std::to_array<std::string_view>({"Time", "Site", "Kind", "What"});
// "History of kervan Sensor [0012ab34]".
std::string history_title(uint32_t address);

// The tables of Undo Last Change and Apply Profile: a row per field, its part and name, then
// its values (settings_value_text).
inline constexpr auto kUndoHeaders =
    std::to_array<std::string_view>({"Part", "Field", "Now", "Before"});
inline constexpr auto kChangedSinceHeaders =
    std::to_array<std::string_view>({"Part", "Field", "Before", "After", "Now"});
inline constexpr auto kProfileHeaders =
    std::to_array<std::string_view>({"Part", "Field", "Now", "Profile"});

// A one-line text to enter, with OK and Cancel.
struct TextDialog {
  std::string title;
  std::string label;
  std::string initial_text;
};
inline constexpr std::string_view kSiteNameTitle = "Site Name";
inline constexpr std::string_view kSiteNameLabel =
    "Site recorded with what the window does (empty: none)";
// Longest site name kept, in bytes: the settings store reads no longer value.
inline constexpr size_t kMaxSiteNameLength = 127;
// An entered site name as it is kept: white space around it dropped, cut to
// kMaxSiteNameLength bytes without splitting a UTF-8 character.
std::string trimmed_site_name(std::string_view entered);

// ---- number dialogs --------------------------------------------------------------------------

enum class NumberDialogId : int {
  kConfiguratorChannel = 111,
  kSensorChannel = 112,
  kConfiguratorPin = 113,
  kSensorPin = 114,
  kAdvancedCode = 115,
};

// What a number dialog looks like. Its edit field takes digits only; the check box, where there
// is one, starts cleared; neither button is the default button, so Enter confirms nothing.
struct NumberDialogForm {
  NumberDialogId id;
  std::string_view title;
  std::string_view label;
  std::string_view box_text;  // empty: the dialog has no check box
  size_t max_length;          // characters the edit field takes; 0: no limit of its own
  std::string_view confirm_text;
};

inline constexpr auto kNumberDialogs = std::to_array<NumberDialogForm>({
    {NumberDialogId::kConfiguratorChannel, "Set Configurator RF Channel",
     "RF Channel (0 .. 39, 0 = default)", "Save permanently", 0, "Set"},
    {NumberDialogId::kSensorChannel, "Set RF Channel", "RF Channel (0 .. 39, 0 = default)",
     "Set Configurator RF Channel", 0, "Set"},
    {NumberDialogId::kConfiguratorPin, "Set Configurator Pin Code", "PIN (0 .. 9999999, 0 = none)",
     "Save permanently", 7, "Set"},
    {NumberDialogId::kSensorPin, "Set Pin Code", "PIN (0 .. 9999999, 0 = none)",
     "Change Configurator Pin Code", 7, "Set"},
    {NumberDialogId::kAdvancedCode, "Show Advanced", "Code", "", 0, "Ok"},
});

const NumberDialogForm& number_dialog(NumberDialogId id);

// What a number dialog hands back to the command that opened it. Both start unset, and the
// dialog fills them only when Set (or Ok) is pressed on a text that parses.
struct NumberEntry {
  std::optional<uint32_t> number;
  std::optional<bool> box;  // stays unset in the dialog without a check box
};

struct NumberDialogResult {
  int result = kDialogCancelled;
  NumberEntry entry;
};

// The edit field's text as Set reads it: at most the first 9 characters, leading white space
// skipped, then an unsigned decimal number of at least one digit; whatever follows the digits is
// ignored. A sign is no part of an unsigned number, so "-1" does not parse.
inline constexpr size_t kNumberReadLength = 9;
std::optional<uint32_t> parse_number_text(std::string_view edit_text);

// The Set (or Ok) button of a number dialog: the dialog ends with kDialogConfirmed whether or not
// the text parses; the entry holds the number and, where the dialog has a check box, whether it
// was ticked -- both only when the text parsed. Widgets call this and nothing else on Set.
NumberDialogResult confirm_number_dialog(const NumberDialogForm& dialog, std::string_view edit_text,
                                         bool box_ticked);

// ---- the seam --------------------------------------------------------------------------------

// The window-specific part of the UI. Message boxes, status bar parts, the wait cursor, peek and
// the Logging dialog are the Ui's. While a command runs, the model puts its own Ui in front of
// this one: the core's list calls (Ui::reset_device_view, Ui::add_list_line) reach the model,
// which keeps its state and turns them into the calls below; a WindowUi leaves those two alone.
// Everything else the core calls is passed through unchanged.
//
// Ui::stop_requested is the Site dialog's Stop button: while a check or run goes on in it, the
// window serves the dialog's input (only Stop is enabled then, the main window takes none) and
// says whether Stop was pressed since the work began.
class WindowUi : public Ui {
 public:
  // -- the sensor list (list box 1002: several lines may be selected, not sorted) --

  // Empties the list and repaints it at once.
  virtual void clear_list() = 0;
  // Appends a line at the end and repaints the list at once: long operations add lines without
  // serving events in between. record is the DeviceList index the line stands for, none for an
  // RF channel scan line; the model keeps this mapping, a widget needs it for nothing.
  virtual void append_list_line(std::string_view text, std::optional<size_t> record) = 0;
  // The selected lines, as indices in list order; none when the selection cannot be read (the
  // commands then end silently or warn, see WindowModel).
  virtual std::optional<std::vector<int>> selected_lines() = 0;
  // The list's current (focused) line, the one a double click acts on; none when there is none.
  virtual std::optional<int> current_line() = 0;

  // -- controls and menu --

  // Shows or hides the buttons Identify (1010) and Basic Settings (1011).
  virtual void set_sensor_buttons_visible(bool visible) = 0;
  // Shows or hides the "Allow BC" check box (expert mode only).
  virtual void set_allow_broadcast_visible(bool visible) = 0;
  // Whether "Allow BC" is ticked now.
  virtual bool allow_broadcast_checked() = 0;
  // Enables or greys one menu item.
  virtual void set_command_enabled(CommandId id, bool enabled) = 0;
  // Enables or greys the whole "&Advanced" popup and redraws the menu bar.
  virtual void set_advanced_menu_enabled(bool enabled) = 0;
  // Enables or greys the whole "&Record" popup and redraws the menu bar.
  virtual void set_record_menu_enabled(bool enabled) = 0;
  // Enables or greys the whole "Si&te" popup and redraws the menu bar.
  virtual void set_site_menu_enabled(bool enabled) = 0;
  // Ticks or clears a checkable menu item (WindowCommand::checkable).
  virtual void set_command_checked(CommandId id, bool checked) = 0;
  // Sets the window's title (window_title_text).
  virtual void set_window_title(std::string_view title) = 0;
  // Enables or disables the whole window (no input reaches it while disabled).
  virtual void set_window_enabled(bool enabled) = 0;
  // Enables or disables the four buttons Scan, Clear, Identify and Basic Settings.
  virtual void set_buttons_enabled(bool enabled) = 0;

  // -- dialogs, each modal and owned by the window --

  // Runs a number dialog. initial_text is what the edit field shows when it opens (the
  // configurator's channel in dialog 111, empty elsewhere). Cancel and Escape give
  // kDialogCancelled with an unset entry; Set / Ok give confirm_number_dialog's result.
  virtual NumberDialogResult run_number_dialog(const NumberDialogForm& dialog,
                                               std::string_view initial_text) = 0;
  // The About box (kAboutTitle, kAboutGroupText, kProductName, a blank line, kProductVersion,
  // an OK button). Its result is of no interest.
  virtual void show_about() = 0;
  // The open dialog for a firmware file: kFirmwareFileFilters ("Firmware Files (*.vfw)" only),
  // default extension kFirmwareFileExtension, the file must exist; it starts at current. The chosen path, or none when
  // the user cancelled.
  virtual std::optional<std::string> choose_firmware_file(const std::string& current) = 0;
  // The save dialog for the log file: kLogFileFilters ("Text Files (*.txt)" and "All Files
  // (*.*)"), default extension kLogFileExtension, the folder must exist, asks before overwriting; it starts at
  // current. The chosen path, or none when the user cancelled.
  virtual std::optional<std::string> choose_log_file(const std::string& current) = 0;
  // Run the Basic / Advanced Settings dialog on the selected sensor (SelectedSensor) with the
  // values just read into the session's sensor_settings; they write back through the session's
  // stick and report through qv::ui(), which is the window's status bar (OperationStatusBar)
  // while they run. Return when the dialog closed.
  virtual void run_basic_settings_dialog(StickSession& session, const DeviceRecord& selected) = 0;
  virtual void run_advanced_settings_dialog(StickSession& session,
                                            const DeviceRecord& selected) = 0;

  // Runs a file dialog starting at current (its folder, its name filled in). The chosen path,
  // or none when the user cancelled.
  virtual std::optional<std::string> choose_file(const FileDialogForm& dialog,
                                                 const std::string& current) = 0;
  // Shows a table until the user closes it.
  virtual void show_table(const TableDialog& table) = 0;
  // Asks for a line of text, starting with the initial text: the text on OK (which may be
  // empty), none on Cancel, Escape or the close box.
  virtual std::optional<std::string> ask_text(const TextDialog& dialog) = 0;

  // Runs the Site dialog modally until Close (or Escape, or the close box) while no check or run
  // goes on: dialog.view() as a table under kSiteHeaders, each row in its colour
  // (site_row_rgb), the lines of sensors not in the plan and the summary below it, and the
  // buttons kSiteCheckText, kSiteDryRunText, kSiteRunText, kSiteStopText and kSiteCloseText,
  // which call the dialog's operations. While the view says running, only Stop takes input.
  virtual void run_site_dialog(SiteDialog& dialog) = 0;
  // The open Site dialog's view changed during a check or run: redraw it at once.
  virtual void site_view_changed(const SiteView& view) = 0;
  // Shows what an RF channel scan heard as a chart beside the sensor list, channels 0..39 along
  // it: per channel the replies and the strongest RSSI (result.channels[0..count), the
  // channels with replies; the others had none). Stays until the next RF channel scan.
  virtual void show_channel_chart(const ChannelScanResult& result) = 0;

  // Asks the window to close (the Exit command); the window ends as if its close button were
  // pressed, once the command has returned.
  virtual void close_window() = 0;
};

}  // namespace qv

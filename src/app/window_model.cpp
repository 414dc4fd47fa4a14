/*
 * Keeps the window's state apart from the toolkit: the list lines, the greyed commands, the title,
 * the file paths and the sensor a command acts on, with changes passed to WindowUi. While the
 * relay is installed, code that shows things through ui() reaches the window through it; boxes and
 * status go straight on, but list changes go through the model, so lines_ and the shown list stay
 * in step. initialise() fills the state from start-up, the environment and the stored values.
 * Commands then resolve their target from the selection, and closed() deals with events still
 * unrecorded. A line keeps an index into the session's DeviceList, not a pointer, and the index is
 * checked at each use.
 */
#include "app/window_model.h"

#include <cctype>
#include <cstdio>

#include "app/command_line.h"
#include "app/main_window_state.h"
#include "app/operations.h"
#include "app/persisted_settings.h"
#include "app/startup.h"
#include "sensor/logging.h"

namespace qv {

// ---- the command table and the number dialogs ------------------------------------------------

const WindowCommand* find_window_command(int id) {
  for (const WindowCommand& c : kWindowCommands)
    if (static_cast<int>(c.id) == id) return &c;
  return nullptr;
}

// Both versions are printed with %s, so their arrays must be null-terminated. The address is
// padded to eight hex digits: 0x1a2b gives [00001a2b]. Text beyond 127 characters is cut off.
std::string sensor_line_text(const DeviceRecord& record) {
  char text[128];
  std::snprintf(text, sizeof text, "kervan Sensor [%08lx] %s (RSSI:%u, RF:%s)",
                static_cast<unsigned long>(record.address), record.firmware_version.data(),
                static_cast<unsigned>(record.rssi), record.rf_version.data());
  return text;
}

// With site "Hall 2" and one unrecorded event, " - Hall 2 - not recording (1 event kept)" follows
// the window title; an empty site and a count of zero add nothing.
std::string window_title_text(std::string_view site, size_t unrecorded) {
  std::string title = kWindowTitle;
  if (!site.empty()) title += " - " + std::string(site);
  if (unrecorded > 0) {
    title += " - not recording (" + std::to_string(unrecorded) +
             (unrecorded == 1 ? " event kept)" : " events kept)");
  }
  return title;
}

std::string trimmed_site_name(std::string_view entered) {
  while (!entered.empty() && is_white_space(entered.front())) entered.remove_prefix(1);
  while (!entered.empty() && is_white_space(entered.back())) entered.remove_suffix(1);
  if (entered.size() > kMaxSiteNameLength) {
    // The limit counts bytes, and entered[cut] is the first byte to go. If a three-byte character
    // starts at the last allowed byte, cut steps back by one and the whole character is dropped.
    size_t cut = kMaxSiteNameLength;
    // A continuation byte (10xxxxxx) belongs to the character cut in two: drop that too.
    while (cut > 0 && (static_cast<unsigned char>(entered[cut]) & 0xC0) == 0x80) --cut;
    // The cut may fall just after a space inside the name, so the end is trimmed once more.
    entered = entered.substr(0, cut);
    while (!entered.empty() && is_white_space(entered.back())) entered.remove_suffix(1);
  }
  return std::string(entered);
}

std::string history_title(uint32_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "History of kervan Sensor [%08lx]",
                static_cast<unsigned long>(address));
  return text;
}

// Takes what follows the last dot, without the dot: "*.bin" gives "bin". A pattern with no dot
// gives an empty extension.
std::string_view filter_extension(const FileFilter& filter) {
  const size_t dot = filter.pattern.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : filter.pattern.substr(dot + 1);
}

const NumberDialogForm& number_dialog(NumberDialogId id) {
  for (const NumberDialogForm& d : kNumberDialogs)
    if (d.id == id) return d;
  return kNumberDialogs.back();  // every ID is in the table
}

// Reads like a lenient edit field: "12ab" gives 12, while "-5" and an empty text give no number.
// The text is cut to length before blanks are skipped, so leading blanks use up part of the
// allowance.
std::optional<uint32_t> parse_number_text(std::string_view edit_text) {
  std::string_view t = edit_text.substr(0, kNumberReadLength);
  while (!t.empty() && is_white_space(t.front())) t.remove_prefix(1);
  uint32_t n = 0;
  size_t digits = 0;
  // Nine digits at most, so the number always fits.
  for (; digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])); ++digits)
    n = n * 10 + static_cast<uint32_t>(t[digits] - '0');
  // Counting digits, rather than testing n, keeps an entered 0 apart from no number at all.
  if (digits == 0) return std::nullopt;
  return n;
}

NumberDialogResult confirm_number_dialog(const NumberDialogForm& dialog, std::string_view edit_text,
                                         bool box_ticked) {
  NumberDialogResult r;
  r.result = kDialogConfirmed;
  r.entry.number = parse_number_text(edit_text);
  // The result is confirmed even when the text holds no number, so callers must test entry.number.
  // The box is set only beside a number and only for a form that has one.
  if (r.entry.number && !dialog.box_text.empty()) r.entry.box = box_ticked;
  return r;
}

// ---- default file paths ----------------------------------------------------------------------

std::string program_folder(std::string_view program_path) {
  const size_t cut = program_path.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string(program_path);
  // The separator stays on the folder, because the file names are appended to it directly.
  return std::string(program_path.substr(0, cut + 1));
}

DefaultFilePaths default_file_paths(const WindowEnvironment& env) {
  std::string folder;
  if (env.program_path) {
    folder = program_folder(*env.program_path);
    // Equal sizes mean that no file name was split off, so there is no folder to test.
    const bool has_folder = folder.size() != env.program_path->size();
    // Where the environment supplies no writability test, the program's folder is used as it is.
    if (has_folder && env.folder_writable && !env.folder_writable(folder)) {
      folder = env.home_folder;
      if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    }
  }
  return {folder + std::string(kDefaultFirmwareFileName),
          folder + default_log_file_name(env.today)};
}

bool show_advanced_unlocks(const std::optional<std::string>& stored) {
  if (!stored) return false;
  std::string_view t = *stored;
  while (!t.empty() && is_white_space(t.front())) t.remove_prefix(1);
  const auto n = leading_integer(t);
  // A clamped number unlocks the menu whatever its value; otherwise it must be non-zero. Text
  // without a leading integer leaves the menu locked.
  return n && (n->clamped || n->value != 0);
}

// ---- the model -------------------------------------------------------------------------------

class WindowModel::Relay final : public Ui {
 public:
  Relay(WindowModel& model, WindowUi& ui) : model_(model), ui_(ui) {}

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override {
    return ui_.message_box(text, caption, icon, buttons);
  }
  void set_status(StatusPart part, std::string_view text) override { ui_.set_status(part, text); }
  void peek() override { ui_.peek(); }
  void set_wait_cursor(bool on) override { ui_.set_wait_cursor(on); }
  bool stop_requested() override { return ui_.stop_requested(); }
  void progress(const Progress& step) override { ui_.progress(step); }
  void run_logging_dialog(LoggingDialog& dialog) override { ui_.run_logging_dialog(dialog); }
  // The list belongs to the model.
  void reset_device_view() override { model_.reset_device_view(); }
  void add_list_line(std::string_view text) override { model_.add_channel_line(text); }

 private:
  WindowModel& model_;
  WindowUi& ui_;
};

WindowModel::WindowModel(WindowUi& ui, StickSession& session, RecordAccess* record)
    : ui_(ui), session_(session), record_(record), relay_(std::make_unique<Relay>(*this, ui)) {
  if (!record_) return;
  session_.recorder = &record_->recorder();
  // The callback captures this model, so it must be taken back before the model goes.
  record_->set_on_recording_change([this] { show_title(); });
}

// Undoes what the constructor attached. Otherwise a later recording change would call show_title()
// on a destroyed model.
WindowModel::~WindowModel() {
  if (!record_) return;
  record_->set_on_recording_change({});
  session_.recorder = nullptr;
}

void WindowModel::initialise(const StartupResult& startup, const WindowEnvironment& env) {
  // Installed first, so that the settings warning below, shown through ui(), appears in this
  // window.
  const ScopedUi relay(*relay_);
  expert_ = startup.expert;
  ui_.set_allow_broadcast_visible(expert_);
  set_sensor_view(false);
  // Expert mode, or a stored non-zero "showadvanced", opens the Advanced menu from the start.
  advanced_unlocked_ =
      expert_ || show_advanced_unlocks(cfg_read_value(kCfgKeyPath, kCfgShowAdvanced));
  // Once the menu is open there is nothing left to unlock, so its command is greyed.
  set_command_enabled(CommandId::kShowAdvanced, !advanced_unlocked_);
  ui_.set_advanced_menu_enabled(advanced_unlocked_);
  show_initial_status(session_.stick, startup);
  ui_.set_record_menu_enabled(record_ != nullptr);
  ui_.set_site_menu_enabled(record_ != nullptr && record_->site_jobs() != nullptr);
  // Only the exact text "1" turns the option on; a missing value counts as off.
  log_timestamps_ = cfg_read_value(kCfgKeyPath, kCfgLogTimestamps).value_or("") == "1";
  ui_.set_command_checked(CommandId::kLogTimestamps, log_timestamps_);
  site_ = cfg_read_value(kCfgKeyPath, kCfgSiteName).value_or("");
  if (record_) record_->set_site(site_);
  show_title();
  const DefaultFilePaths paths = default_file_paths(env);
  firmware_file_path_ = paths.firmware;
  log_file_path_ = paths.log;
  // The window goes on without the stored values, as the command line does, but says so.
  if (!env.settings_store_problem.empty()) {
    ui().message_box("Cannot use the settings file: " + env.settings_store_problem +
                         "\n\nThe stored PIN and channel are not read, and nothing is stored.",
                     "Warning", BoxIcon::Warning, BoxButtons::Ok);
  }
}

void WindowModel::show_title() {
  ui_.set_window_title(window_title_text(site_, record_ ? record_->unrecorded().size() : 0));
}

void WindowModel::closed() {
  if (!record_ || record_->flush()) return;
  // Runs only when flush() returned false. The unrecorded events are looked at after this call, so
  // the closing box lists what remains then.
  if (const std::string kept = record_->keep_locally(); !kept.empty())
    ui_.message_box(kept, "Warning", BoxIcon::Warning, BoxButtons::Ok);
  if (record_->unrecorded().empty()) return;
  std::string text(kUnrecordedAtCloseText);
  text += "\n";
  for (const std::string& line : record_->unrecorded()) text += "\n" + line;
  ui_.message_box(text, "Warning", BoxIcon::Warning, BoxButtons::Ok);
}

bool WindowModel::command_enabled(CommandId id) const {
  const auto it = greyed_.find(id);
  // A command that was never set has no entry and counts as enabled.
  return it == greyed_.end() || !it->second;
}

void WindowModel::set_command_enabled(CommandId id, bool enabled) {
  greyed_[id] = !enabled;
  ui_.set_command_enabled(id, enabled);
}

// The sensor buttons and the menu items that act on a listed sensor come and go together.
void WindowModel::set_sensor_view(bool shown) {
  ui_.set_sensor_buttons_visible(shown);
  for (CommandId id :
       {CommandId::kIdentify, CommandId::kBasicSettings, CommandId::kAdvancedSettings,
        CommandId::kHistory, CommandId::kUndoLastChange, CommandId::kSaveProfile,
        CommandId::kApplyProfile})
    set_command_enabled(id, shown);
}

// Empties only the lines; the DeviceList keeps its records, and clear() empties that separately.
void WindowModel::reset_device_view() {
  lines_.clear();
  ui_.clear_list();
  set_sensor_view(false);
}

// Appends without clearing, so the view must have been reset first or sensors would be listed
// twice. An empty DeviceList leaves the sensor commands greyed.
void WindowModel::fill_list() {
  const DeviceList& list = session_.device_list;
  for (size_t i = 0; i < list.count; ++i) {
    lines_.push_back({sensor_line_text(list.records[i]), i});
    ui_.append_list_line(lines_.back().text, i);
  }
  if (list.count > 0) set_sensor_view(true);
}

void WindowModel::add_channel_line(std::string_view text) {
  // Without a record index, line_record() returns null for this line, so no command can take it
  // for a sensor.
  lines_.push_back({std::string(text), std::nullopt});
  ui_.append_list_line(text, std::nullopt);
}

void WindowModel::set_window_enabled(bool enabled) {
  // Repeated calls with the same state do not reach the UI.
  if (window_enabled_ == enabled) return;
  window_enabled_ = enabled;
  ui_.set_window_enabled(enabled);
}

void WindowModel::set_buttons_enabled(bool enabled) {
  if (buttons_enabled_ == enabled) return;
  buttons_enabled_ = enabled;
  ui_.set_buttons_enabled(enabled);
}

void WindowModel::unlock_advanced_menu() {
  advanced_unlocked_ = true;
  set_command_enabled(CommandId::kShowAdvanced, false);
  ui_.set_advanced_menu_enabled(true);
}

const DeviceRecord* WindowModel::line_record(int line) const {
  if (line < 0 || static_cast<size_t>(line) >= lines_.size()) return nullptr;
  const auto& record = lines_[static_cast<size_t>(line)].record;
  const DeviceList& list = session_.device_list;
  // The DeviceList can change while a line stands: a line with index 3 finds no record once the
  // count is 2. The returned pointer refers into that list, so copy the record before a scan
  // refills it.
  if (!record || *record >= list.count) return nullptr;
  return &list.records[*record];
}

void WindowModel::warn(std::string_view text) {
  ui().message_box(text, "Warning", BoxIcon::Warning, BoxButtons::Ok);
}

// Takes the one selected line or, with nothing selected, the only listed sensor. Every other case
// warns and returns null. With refuse set, refuse_bootloader() can also turn the sensor down.
const DeviceRecord* WindowModel::select_one_sensor(bool refuse) {
  const ScopedUi relay(*relay_);
  const size_t listed = session_.device_list.count;
  const std::string_view message = listed == 0 ? kScanAndSelectFirst : kSelectOneFirst;
  const auto selected = ui_.selected_lines();
  std::optional<int> line;
  if (selected && selected->size() == 1) {
    line = selected->front();
  } else if (selected && selected->empty() && listed == 1) {
    line = 0;
  }
  const DeviceRecord* record = line ? line_record(*line) : nullptr;
  if (!record) {
    warn(message);
    return nullptr;
  }
  if (refuse && refuse_bootloader(record)) return nullptr;
  return record;
}

// Has three outcomes: an empty optional means do nothing, a null pointer inside it means
// broadcast, and any other pointer is the sensor. Callers must therefore test the optional before
// the pointer.
CommandTarget WindowModel::sensor_target(CommandId command) {
  const ScopedUi relay(*relay_);
  const auto selected = ui_.selected_lines();
  if (!selected) return std::nullopt;
  const size_t listed = session_.device_list.count;
  std::optional<int> line;
  if (selected->size() == 1) {
    line = selected->front();
  } else if (selected->empty() && listed == 1) {
    // With three sensors listed and none selected, this branch is passed over and the next one
    // asks for a selection.
    line = 0;
  } else if (listed != 0 || !selected->empty()) {
    warn(kSelectOneFirst);
    return std::nullopt;
  } else {
    const WindowCommand* c = find_window_command(static_cast<int>(command));
    // A broadcast is offered only with no sensor listed and no line selected, in expert mode, for
    // a broadcastable command and with the option ticked. Answering No ends in the same warning as
    // no offer.
    const bool offer = expert_ && c && c->broadcastable && ui_.allow_broadcast_checked();
    if (offer && ui().message_box(kBroadcastQuestion, "Are you sure ?", BoxIcon::Question,
                                  BoxButtons::YesNo) == BoxAnswer::Yes)
      return static_cast<const DeviceRecord*>(nullptr);
    warn(kScanDevicesFirst);
    return std::nullopt;
  }
  const DeviceRecord* record = line_record(*line);
  // Unlike select_one_sensor(), a line without a record ends the command without a box.
  if (!record) return std::nullopt;
  return record;
}

}  // namespace qv

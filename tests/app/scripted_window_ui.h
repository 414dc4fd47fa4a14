// A WindowUi for tests: answers questions, number dialogs and file dialogs from queues, and
// records what the window shows -- the list, the status parts, the states of its controls and, in
// one ordered log, every box, status text and state change.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window_ui.h"
#include "platform/clock.h"
#include "sensor/device_list.h"

namespace qv::testing {

class ScriptedWindowUi final : public WindowUi {
 public:
  // What the user does in the next number dialog.
  struct DialogAnswer {
    int result = kDialogConfirmed;
    std::string text;
    bool box = false;
  };

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon,
                        BoxButtons buttons) override {
    const std::string line = std::string(caption) + ": " + std::string(text);
    boxes.push_back(line);
    log.push_back("box " + line);
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    if (answers.empty()) return BoxAnswer::No;
    const BoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void set_status(StatusPart part, std::string_view text) override {
    status[part] = std::string(text);
    log.push_back("[" + std::to_string(part) + "] " + std::string(text));
    if (on_status) on_status(part, status[part]);
  }
  void peek() override {}
  void set_wait_cursor(bool) override {}

  void clear_list() override {
    list.clear();
    log.push_back("list cleared");
  }
  void append_list_line(std::string_view text, std::optional<size_t>) override {
    list.emplace_back(text);
  }
  std::optional<std::vector<int>> selected_lines() override { return selection; }
  std::optional<int> current_line() override { return current; }

  void set_sensor_buttons_visible(bool visible) override { sensor_buttons = visible; }
  void set_allow_broadcast_visible(bool visible) override { allow_broadcast_visible = visible; }
  bool allow_broadcast_checked() override { return allow_broadcast; }
  void set_command_enabled(CommandId id, bool enabled) override { items[id] = enabled; }
  void set_advanced_menu_enabled(bool enabled) override { advanced_menu = enabled; }
  void set_record_menu_enabled(bool enabled) override { record_menu = enabled; }
  void set_site_menu_enabled(bool enabled) override { site_menu = enabled; }
  void set_command_checked(CommandId id, bool checked) override { checked_items[id] = checked; }
  void set_window_title(std::string_view text) override { title = std::string(text); }
  void set_window_enabled(bool enabled) override {
    window = enabled;
    log.push_back(enabled ? "window on" : "window off");
  }
  void set_buttons_enabled(bool enabled) override {
    buttons = enabled;
    log.push_back(enabled ? "buttons on" : "buttons off");
  }

  NumberDialogResult run_number_dialog(const NumberDialogForm& dialog,
                                       std::string_view initial_text) override {
    log.push_back("dialog " + std::to_string(static_cast<int>(dialog.id)));
    dialog_initial_texts.emplace_back(initial_text);
    if (dialogs.empty()) return {};
    const DialogAnswer a = dialogs.front();
    dialogs.pop_front();
    if (a.result != kDialogConfirmed) return {a.result, {}};
    return confirm_number_dialog(dialog, a.text, a.box);
  }
  void show_about() override { log.push_back("about"); }
  std::optional<std::string> choose_firmware_file(const std::string& current) override {
    return choose("firmware", current);
  }
  std::optional<std::string> choose_log_file(const std::string& current) override {
    return choose("log", current);
  }
  std::optional<std::string> choose_file(const FileDialogForm& dialog,
                                         const std::string& current) override {
    log.push_back("file " + dialog.title);
    file_forms.push_back(dialog);
    return choose(dialog.title, current);
  }
  void run_basic_settings_dialog(StickSession&, const DeviceRecord& selected) override {
    settings_dialog("basic", selected);
  }
  void run_advanced_settings_dialog(StickSession&, const DeviceRecord& selected) override {
    settings_dialog("advanced", selected);
  }
  void show_table(const TableDialog& table) override {
    log.push_back("table " + table.title);
    if (on_table) on_table(table);
    tables.push_back(table);
  }
  std::optional<std::string> ask_text(const TextDialog& dialog) override {
    log.push_back("text " + dialog.title);
    text_initial_texts.push_back(dialog.initial_text);
    if (texts.empty()) return std::nullopt;
    auto t = texts.front();
    texts.pop_front();
    return t;
  }
  void close_window() override { log.push_back("close"); }

  // The Site dialog presses the scripted buttons in order, then Close; each view it is shown
  // is kept. Stop counts as pressed once stop_after_changes views were shown during the work.
  void run_site_dialog(SiteDialog& dialog) override {
    log.push_back("site dialog " + dialog.view().title);
    site_views.push_back(dialog.view());
    for (const SiteButton b : site_buttons) {
      site_changes = 0;
      if (b == SiteButton::kCheck) dialog.check();
      if (b == SiteButton::kDryRun) dialog.run({true, site_broadcast});
      if (b == SiteButton::kRun) dialog.run({false, site_broadcast});
    }
    site_views.push_back(dialog.view());
  }
  void site_view_changed(const SiteView& view) override {
    ++site_changes;
    site_views.push_back(view);
  }
  bool stop_requested() override {
    return stop_after_changes && site_changes >= *stop_after_changes;
  }
  // The Logging dialog stays open logging_ms of (virtual) time, its timer served as the
  // window's is, then End is pressed; 0: as a UI without a dialog does.
  void run_logging_dialog(LoggingDialog& dialog) override {
    if (logging_ms == 0) return Ui::run_logging_dialog(dialog);
    dialog.on_open();
    const uint32_t start = tick_now();
    while (!dialog.ended() && ms_since(start) < logging_ms) {
      dialog.idle(LoggingDialog::kTimerPeriodMs);
      dialog.on_timer(tick_now());
    }
    dialog.on_end();
  }
  void show_channel_chart(const ChannelScanResult& result) override {
    log.push_back("chart");
    charts.push_back(result);
  }

  // Recorded.
  std::vector<std::string> log;
  std::vector<std::string> boxes;  // "Caption: text"
  std::map<int, std::string> status;
  std::vector<std::string> list;
  std::map<CommandId, bool> items;
  bool sensor_buttons = true;
  bool allow_broadcast_visible = true;
  bool advanced_menu = true;
  bool record_menu = true;
  bool site_menu = true;
  std::map<CommandId, bool> checked_items;
  std::vector<SiteView> site_views;  // as the Site dialog showed them, in order
  std::vector<ChannelScanResult> charts;
  std::string title;
  std::vector<TableDialog> tables;
  std::vector<std::string> text_initial_texts;
  bool window = true;
  bool buttons = true;
  std::vector<std::string> dialog_initial_texts;
  std::vector<std::string> file_dialogs;   // "firmware <start path>", "Save Profile <start path>"
  std::vector<FileDialogForm> file_forms;  // the Record popup's file dialogs

  // Scripted.
  std::deque<BoxAnswer> answers;                 // for Yes/No questions; No when empty
  std::deque<DialogAnswer> dialogs;              // Cancel when empty
  std::deque<std::optional<std::string>> files;  // cancelled when empty
  std::deque<std::optional<std::string>> texts;  // text dialogs: cancelled when empty
  enum class SiteButton { kCheck, kDryRun, kRun };
  std::vector<SiteButton> site_buttons;          // pressed in the Site dialog, then Close
  bool site_broadcast = false;                   // its "Broadcast where safe" box ticked
  std::optional<size_t> stop_after_changes;      // Stop pressed after so many view changes
  uint32_t logging_ms = 0;                       // how long the Logging dialog stays open
  size_t site_changes = 0;
  std::optional<std::vector<int>> selection = std::vector<int>{};
  std::optional<int> current;
  bool allow_broadcast = false;
  std::function<void(int part, const std::string& text)> on_status;
  std::function<void(const std::string& which, const DeviceRecord& selected)> on_settings_dialog;
  std::function<void(const TableDialog& table)> on_table;

 private:
  std::optional<std::string> choose(const std::string& which, const std::string& current) {
    file_dialogs.push_back(which + " " + current);
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  void settings_dialog(const std::string& which, const DeviceRecord& selected) {
    log.push_back(which + " settings dialog");
    if (on_settings_dialog) on_settings_dialog(which, selected);
  }
};

}  // namespace qv::testing

// The UI seam on Qt Widgets: message boxes, the main window's status bar, list, controls and
// dialogs, a look into the event queue during long work, and the wait cursor.
//
// Before the window exists (start-up) only the message boxes and the cursor work; the window's
// calls do nothing and the selection reads as unreadable.
#pragma once

#include <QPointer>

#include "app/window_ui.h"
#include "gui/channel_chart.h"
#include "gui/main_window.h"
#include "gui/site_dialog.h"

namespace qv {

class QtUi final : public WindowUi {
 public:
  // The window that owns the boxes and dialogs and shows the rest; null before the window
  // exists and after it has gone.
  void attach(MainWindow* window) { window_ = window; }

  // A box waits for the user: it shows the normal arrow, also over long work, whose wait
  // cursor comes back when the box closes. A box that long work opens does not take the input
  // that queued up during the work (see drop_queued_input).
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override;
  void set_status(StatusPart part, std::string_view text) override;
  // Serves paint and timer events but no user input, so the window repaints while a long
  // operation runs and the operation cannot be re-entered. The input stays queued until the
  // work ends (see drop_queued_input).
  void peek() override;
  void set_wait_cursor(bool on) override;
  // The Logging dialog waits for the user as a box does: the arrow shows over it while it runs.
  void run_logging_dialog(LoggingDialog& dialog) override;

  void clear_list() override;
  void append_list_line(std::string_view text, std::optional<size_t> record) override;
  std::optional<std::vector<int>> selected_lines() override;
  std::optional<int> current_line() override;

  void set_sensor_buttons_visible(bool visible) override;
  void set_allow_broadcast_visible(bool visible) override;
  bool allow_broadcast_checked() override;
  void set_command_enabled(CommandId id, bool enabled) override;
  void set_advanced_menu_enabled(bool enabled) override;
  void set_record_menu_enabled(bool enabled) override;
  void set_site_menu_enabled(bool enabled) override;
  void set_command_checked(CommandId id, bool checked) override;
  // The Site dialog, owned by the window; its Stop is stop_requested while it works.
  void run_site_dialog(SiteDialog& dialog) override;
  void site_view_changed(const SiteView& view) override;
  bool stop_requested() override;
  // The chart is a tool window of the main window, made at the first scan.
  void show_channel_chart(const ChannelScanResult& result) override;
  // The open Site dialog, and the chart once a scan has shown one; else null.
  SiteWindow* site_window() const { return site_window_; }
  ChannelChartWindow* channel_chart() const { return chart_; }
  void set_window_title(std::string_view title) override;
  // Disabled, the window drops all input, as a disabled window on Windows does: what the user
  // clicks or types meanwhile is not run once the window is enabled again.
  void set_window_enabled(bool enabled) override;
  void set_buttons_enabled(bool enabled) override;

  NumberDialogResult run_number_dialog(const NumberDialogForm& dialog,
                                       std::string_view initial_text) override;
  void show_about() override;
  std::optional<std::string> choose_firmware_file(const std::string& current) override;
  std::optional<std::string> choose_log_file(const std::string& current) override;
  std::optional<std::string> choose_file(const FileDialogForm& dialog,
                                         const std::string& current) override;
  void run_basic_settings_dialog(StickSession& session, const DeviceRecord& selected) override;
  void run_advanced_settings_dialog(StickSession& session, const DeviceRecord& selected) override;
  void show_table(const TableDialog& table) override;
  std::optional<std::string> ask_text(const TextDialog& dialog) override;
  void close_window() override;

 private:
  // The owner of a box or dialog: the window once it shows, else none (start-up).
  QWidget* owner() const;
  void repaint_list();

  // What the user clicked or typed while long work ran is still in the event queue when the
  // work ends: the operations read the queue only through peek(), which leaves user input
  // where it is, or not at all (the sensor scan, the settings reads). Taken out after the
  // window is enabled again, it would run there (a Clear clicked during a scan empties the
  // fresh list, a second click on Scan scans again) or reach the dialog that opens next. So
  // the queue is read dry while the window is still disabled: the input reaches disabled
  // controls, which drop it, as a disabled window on Windows drops it. The same happens before
  // a box opens during the work, so that the box does not take keys meant for the window.
  // An event filter that swallowed input while busy would not do on its own: the work reads no
  // input, so the filter would see none before it was removed; and with the queue read dry it
  // would only repeat what the disabled controls do, while having to tell the work's own boxes
  // from the window. Paint, timer and posted events are served here as the window's loop would.
  void drop_queued_input();
  bool busy() const { return window_ && window_->busy(); }

  // Takes the wait cursor away while a box or dialog waits for the user and gives it back
  // after, so that the work going on afterwards shows it again.
  class WaitingForUser;

  QPointer<MainWindow> window_;
  QPointer<SiteWindow> site_window_;
  QPointer<ChannelChartWindow> chart_;
  bool wait_cursor_ = false;
};

}  // namespace qv

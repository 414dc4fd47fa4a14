// The UI seam on the Windows API: the main window (dialog 102 with its five menus, buttons, "Allow
// BC", the sensor list and the five-part status bar), its message boxes, dialogs, wait cursor and a
// look into the message queue during long work.
//
// The window decides nothing: a menu item or button goes to the window's model
// (app/window_model.h) as its command ID, a double click on the list as the model's double
// click, and the model tells the window through this object what to show. Before the window
// exists (start-up) only the message boxes and the cursor work; the window's calls do nothing
// and the selection reads as unreadable.
//
// Everything runs on the thread that called run_main_window. A command runs to completion
// inside the window's command message, and none starts inside another.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "app/window_ui.h"
#include "win32/channel_chart.h"
#include "win32/site_dialog.h"

namespace qv {

struct StartupResult;
struct WindowEnvironment;
class WindowModel;

namespace win32 {

class Win32Ui final : public WindowUi {
 public:
  // Initialises the common controls (the status bar's and the report list's classes).
  Win32Ui();

  // Runs the main window modally on this thread until it is closed (the close box or Exit),
  // with the model initialised when the window opens. Returns the dialog's result, 0.
  int run_main_window(WindowModel& model, const StartupResult& startup,
                      const WindowEnvironment& env);

  // The window while it is open, else none.
  HWND window() const { return window_; }
  // Called on the window's thread when the window has been built and the model initialised,
  // before it shows.
  std::function<void(HWND window)> on_window_open;
  // How many commands of the window have run to their end; any thread may read it.
  unsigned commands_done() const { return commands_done_.load(); }

  // A box waits for the user; one that long work opens does not take the input that queued up
  // during the work.
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override;
  // Sets the part's text and repaints the status bar at once, so that a long operation that
  // serves no messages still shows its progress. The port part grows to show its text whole.
  void set_status(StatusPart part, std::string_view text) override;
  // Looks into the queue without removing anything: messages sent by other threads are served,
  // input stays queued (and is dropped when the work ends, see set_window_enabled).
  void peek() override;
  // The Site dialog's Stop: while a check or run goes on in it, its input is served and the
  // answer is whether Stop was pressed since the work began; otherwise false.
  bool stop_requested() override;
  void set_wait_cursor(bool on) override;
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
  void run_site_dialog(SiteDialog& dialog) override;
  void site_view_changed(const SiteView& view) override;
  // In a tool window beside the main window, made at the first scan and kept for the next.
  void show_channel_chart(const ChannelScanResult& result) override;
  // The Site dialog while it is open, and the channel chart while it is open.
  HWND site_dialog() const { return site_dialog_.window(); }
  const ChannelChartWindow& channel_chart() const { return chart_; }
  void set_window_title(std::string_view title) override;
  // Disabled, the window takes no input. What the user clicked or typed while it was disabled
  // is still queued when the work ends (the work never removes input); it is taken out and
  // dropped before the window is enabled again, so that a Clear clicked during a scan does not
  // empty the fresh list.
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
  struct Opening;
  static INT_PTR CALLBACK main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void open(HWND window, const Opening& opening);
  void command(WPARAM wparam, LPARAM lparam);
  void build_menu();
  // Enables or greys a whole popup, by its position in the menu bar.
  void set_popup_enabled(CommandPlace popup, bool enabled);
  void fit_to_client();
  // The status bar's parts at their widths (kStatusPartEnds), the port part widened to show a
  // text of this many pixels and the parts after it moved right by as much.
  void set_status_parts(int port_text_width);
  // The text's width in the status bar's font.
  int status_text_width(const std::wstring& text) const;
  void set_icons();
  // The owner of a box or dialog: the innermost dialog open, else the window (none before it).
  HWND owner() const;
  HWND control(int id) const { return window_ ? GetDlgItem(window_, id) : nullptr; }
  void drop_queued_input();

  HWND window_ = nullptr;
  HWND status_bar_ = nullptr;
  HMENU menu_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  WindowModel* model_ = nullptr;
  bool busy_ = false;
  bool in_command_ = false;
  std::atomic<unsigned> commands_done_{0};
  SiteDialogWindow site_dialog_;
  ChannelChartWindow chart_;
};

}  // namespace win32
}  // namespace qv

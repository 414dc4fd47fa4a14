// The real Windows window on a thread of the test program, against the in-process simulated
// stick in virtual time, driven from the test's thread through window messages, as a person
// (or an accessibility tool) would: commands, clicks, keys, the list's selection, the controls
// of the dialogs and message boxes.
//
//   WindowDriver w(scenario_json);           // opens the window on a ready stick
//   w.command(CommandId::kScan);             // runs a command that asks nothing, and waits
//   const unsigned before = w.post(CommandId::kIdentify);   // one that opens a box
//   HWND box = w.wait_dialog("Warning");
//   EXPECT_EQ(w.box_text(box), "Please select one device first");
//   w.press(box, IDOK);
//   w.wait_done(before);
//
// The window's thread owns the clock and the simulator: the test looks at them only while the
// window waits for input (after wait_done), or through on_ui, which runs on that thread. A hook
// on that thread records what the status bar was told and when the window was disabled.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app/window_model.h"
#include "support/sim_stick.h"
#include "win32/win32_ui.h"

namespace qv::test {

struct StartOptions {
  bool expert = false;
  std::string port = "COM7";
  bool auto_detected = false;
  // The program's path: the default firmware and log files sit beside it.
  std::string program_path = "C:\\tools\\cfg.exe";
  // Where the window records; none: it records nothing and its Record popup is grey.
  RecordAccess* record = nullptr;
};

// What the window's thread saw go to the status bar and the window, in order.
struct Observed {
  enum Kind { kStatus, kEnabled };
  Kind kind;
  int part;  // kStatus: the part; kEnabled: 1 enabled, 0 disabled
  std::string text;
};

class WindowDriver {
 public:
  explicit WindowDriver(const std::string& scenario_json, const StartOptions& options = {});
  ~WindowDriver();
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;

  // ---- commands ----
  // Runs a command that opens no box or dialog; returns when it has ended.
  void command(CommandId id);
  // Posts a command; returns the count of finished commands before it, for wait_done.
  unsigned post(CommandId id);
  unsigned post_command_id(int id);
  // Waits until `commands` commands after `before` have ended (10 s at most).
  void wait_done(unsigned before, unsigned commands = 1);
  // Waits until done() holds (10 s at most); whether it does.
  bool wait_for(const std::function<bool()>& done) const;
  // Runs f on the window's thread and returns when it has run.
  void on_ui(const std::function<void()>& f);

  // ---- windows of the window's thread ----
  // The visible dialog or box (class #32770, not the main window) captioned so; fails the test
  // when none shows within 10 s.
  HWND wait_dialog(const std::string& caption);
  // Any visible dialog or box other than the main window, or none.
  HWND find_dialog(const std::string& caption = {}) const;
  // The text of a message box, and the icon it shows (none without one).
  std::string box_text(HWND box) const;
  HICON box_icon(HWND box) const;
  // Posts a click of a dialog's button.
  void press(HWND dialog, int id) const;
  std::string text(HWND control) const;
  std::string item_text(HWND dialog, int id) const { return text(GetDlgItem(dialog, id)); }
  void set_item_text(HWND dialog, int id, const std::string& text) const;
  // Types characters into a control, one WM_CHAR each.
  void type(HWND control, const std::string& chars) const;
  // Posts a key's press and release (VK_RETURN, VK_ESCAPE) to the control of the dialog or box
  // that has the keyboard focus, or to the dialog when none has: its message loop takes them
  // as it takes the keyboard's.
  void press_key(HWND dialog, UINT key) const;

  // ---- the main window ----
  HWND window() const { return window_; }
  HWND item(int id) const { return GetDlgItem(window_, id); }
  std::string status(int part) const;
  std::vector<std::string> list_lines() const;
  void select_lines(const std::vector<int>& lines) const;
  bool menu_grey(CommandId id) const;
  bool advanced_popup_grey() const;
  // Whether the popup at this place in the menu bar is grey.
  bool popup_grey(CommandPlace popup) const;

  // What the status bar and the window were told since the last call.
  std::vector<Observed> take_observed();

  // Called on the window's thread with every message sent to a window of that thread; set and
  // cleared through on_ui.
  std::function<void(const CWPSTRUCT& message)> on_sent;

  WindowModel& model() { return *model_; }
  SimStick sim;
  win32::Win32Ui ui;

 private:
  static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam);
  void run(StartupResult startup, WindowEnvironment env);

  RecordAccess* record_ = nullptr;
  std::unique_ptr<WindowModel> model_;
  std::thread thread_;
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> ended_{false};
  DWORD thread_id_ = 0;
  HHOOK hook_ = nullptr;
  HWND status_bar_ = nullptr;
  std::mutex observed_mutex_;
  std::vector<Observed> observed_;
};

// The scenario's sensors as JSON, on a ready stick c0ffee with firmware 2.0.7.
std::string scenario_with(const std::string& sensors_json);

// A folder of the test's own under the temporary folder, emptied, as a Windows path with its
// trailing separator.
std::string temp_folder(const std::string& name);

}  // namespace qv::test

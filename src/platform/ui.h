// The UI seam: what the core and the app layer need from whoever shows things to the user.
//
// The Qt GUI implements it with widgets, the command-line front end with the terminal, and
// tests with a scripted fake that records every box and answers from a script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/observer.h"

namespace qv {

enum class BoxIcon { None, Error, Warning, Information, Question };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// What a modal dialog ends with: confirmed (Set, Ok) or cancelled (Cancel, Escape, the close
// box).
inline constexpr int kDialogConfirmed = 1;
inline constexpr int kDialogCancelled = 2;

// The five parts of the main window's status bar.
enum StatusPart : int {
  kPortPart = 0,
  kPinPart = 1,
  kChannelPart = 2,
  kActivityPart = 3,
  kDetailPart = 4,
};

// The Logging dialog as the core sees it: a small modal window with the static "Now logging",
// an "End" button and "Lines:" with the line count (initially "0"), captioned "Logging",
// without a close box. The core owns the object behind this interface for one logging run
// (start_logging, sensor/logging.h); a UI only calls it, in this order:
//
//   on_open()                      once, when the dialog is up and its 10 ms timer runs
//   on_timer(ms) ... on_timer(ms)  every kTimerPeriodMs, with the timer time in ms (tick_now())
//   on_end()                       once, when End is pressed; then the dialog closes
//
// Every call runs on the thread that called Ui::run_logging_dialog. on_timer before on_open or
// after on_end does nothing, so a UI that could not start its timer skips on_open and the run
// records nothing (the dialog still shows and End still ends it).
class LoggingDialog {
 public:
  static constexpr uint32_t kTimerPeriodMs = 10;
  virtual ~LoggingDialog() = default;
  // The timer runs: the line count, the count shown and the time of the last display update
  // start at 0.
  virtual void on_open() = 0;
  // The timer procedure: drains the stick port into the log file and counts the lines. Returns
  // true when the Lines field is to show shown_lines() now (the count changed and the display
  // was last updated more than 500 ms ago; the first change shows at once).
  virtual bool on_timer(uint32_t timer_ms) = 0;
  // End was pressed: the timer stops; later on_timer calls do nothing.
  virtual void on_end() = 0;
  // The count the Lines field shows.
  virtual unsigned shown_lines() const = 0;
  // Every line recorded so far, shown or not (for a summary at the end).
  virtual unsigned lines() const = 0;
  // The log file being written.
  virtual std::string_view log_path() const = 0;
  // Waits until the stick has sent something or ms have passed, whichever is first. A UI
  // without an event loop of its own (the terminal) paces its timer calls with it, so no front
  // end needs the port itself.
  virtual void idle(uint32_t ms) = 0;
  // The run ended by itself: the log file could not be written or the port failed. The UI
  // closes the dialog as End does (and still calls on_end).
  virtual bool ended() const = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;
  // A modal message box with caption, icon and buttons; returns the button pressed.
  virtual BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                                BoxButtons buttons) = 0;
  // Sets the text of one status bar part.
  virtual void set_status(StatusPart part, std::string_view text) = 0;
  // Looks into the event queue without removing anything, so the system keeps treating the
  // window as responsive during long work.
  virtual void peek() = 0;
  // Shows or clears the wait cursor.
  virtual void set_wait_cursor(bool on) = 0;
  // True once the user asked to stop the long operation under way (Ctrl-C on a terminal). The
  // RF channel scan then ends after the channel it is on and tunes the stick back.
  // Default: never.
  virtual bool stop_requested() { return false; }

  // The following have defaults so that a UI without a sensor list or dialogs still works.

  // A step of long work that counts, such as a firmware block going out: the detail text the
  // status bar shows for it, and how far the work has come; a last call with done == total
  // says that all is done. Default: shows the text of each step in the detail part, as the
  // window does (the last call shows nothing new); a front end may draw a bar from the counts.
  virtual void progress(const Progress& step) {
    if (step.done < step.total) set_status(kDetailPart, step.text);
  }

  // Empties the sensor list and redraws it at once, hides the buttons Identify and Basic
  // Settings, and greys the menu items Identify, Basic Settings and Advanced Settings.
  // Default: nothing.
  virtual void reset_device_view() {}
  // Appends a line that stands for no DeviceList record (the RF channel scan's channel lines)
  // and redraws the list at once, so the line shows while the long operation goes on.
  // Default: nothing.
  virtual void add_list_line(std::string_view /*text*/) {}
  // Runs the Logging dialog modally (see LoggingDialog) and returns when End is pressed. The
  // dialog must not close any other way: Escape, Enter and the window manager's close do
  // nothing. Between timer calls the UI serves its events; it must not read the stick port.
  // Default, for a UI that cannot show a dialog: opens, drains once what has arrived and ends
  // at once, so the run writes its header, whatever was waiting and its trailer.
  virtual void run_logging_dialog(LoggingDialog& dialog);
};

// The process UI. Starts as a UI that shows nothing and answers No / Ok.
Ui& ui();
// Installs u; nullptr restores the silent UI. The caller keeps u alive.
void set_ui(Ui* u);

// Installs a UI for the lifetime of a scope and puts the previous one back, also when the
// scope is left by an exception, so ui() never points at a destroyed object.
class ScopedUi {
 public:
  explicit ScopedUi(Ui& u) : previous_(&ui()) { set_ui(&u); }
  ~ScopedUi() { set_ui(previous_); }
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  Ui* previous_;
};

// A UI that shows nothing: boxes answer Ok (or No for questions).
class NullUi final : public Ui {
 public:
  BoxAnswer message_box(std::string_view, std::string_view, BoxIcon, BoxButtons buttons) override {
    return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
  }
  void set_status(StatusPart, std::string_view) override {}
  void peek() override {}
  void set_wait_cursor(bool) override {}
};

}  // namespace qv

// The UI seam: what the app layer needs from whoever shows things to the user.
//
// The Qt GUI implements it with widgets, the command-line front end with the terminal, and
// tests with a scripted fake that records every box and answers from a script. The core below
// the app layer never reaches it: it reports to its stick's Observer (platform/observer.h) and
// returns its outcomes, and the app layer shows them here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/observer.h"
#include "sensor/logging.h"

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

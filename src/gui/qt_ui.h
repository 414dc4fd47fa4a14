// The UI seam on Qt Widgets: message boxes, the main window's status bar, a look into the
// event queue during long work, and the wait cursor.
#pragma once

#include <QPointer>

#include "gui/main_window.h"
#include "platform/ui.h"

namespace qv {

class QtUi final : public Ui {
 public:
  // The window whose status bar set_status writes and which owns the message boxes; null
  // before the window exists (start-up) and after it has gone.
  void attach(MainWindow* window) { window_ = window; }

  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                        BoxButtons buttons) override;
  void set_status(StatusPart part, std::string_view text) override;
  void peek() override;
  void set_wait_cursor(bool on) override;

 private:
  QPointer<MainWindow> window_;
  bool wait_cursor_ = false;
};

}  // namespace qv

// The Site dialog on the Windows API: the open plan's rows as a report list under kSiteHeaders,
// each row on its colour's background (site_row_rgb), the sensors not in the plan and the
// summary below it, the "Broadcast where safe" box (off when the dialog opens) that Run and Dry
// Run go by, and Check, Dry Run, Run, Stop and Close. The work runs inside the button's
// click, on the window's thread; while it goes on the dialog's own input is served from
// stop_requested, so that Stop can be pressed between steps, and only Stop takes input.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include "app/site_window.h"

namespace qv::win32 {

class SiteDialogWindow {
 public:
  // Runs the dialog modally, owned by owner, until Close (Escape, the close box) is pressed
  // while no check or run goes on.
  void run(HWND owner, SiteDialog& dialog);
  // Shows the view in the open dialog and paints it before returning; nothing while none is
  // open.
  void show(const SiteView& view);
  // While a check or run goes on in the dialog: serves the dialog's queued messages (and no
  // other window's) and says whether Stop was pressed since the work began. Otherwise false,
  // with nothing served.
  bool stop_requested();
  // The dialog while it is open, else none.
  HWND window() const { return window_; }

 private:
  static INT_PTR CALLBACK proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  void open(HWND dialog);
  void clicked(int id);
  // Run's or Dry Run's choice, with the broadcast box as it is ticked now.
  SiteRunChoice choice(bool dry_run) const;
  // Runs one of the dialog's operations; only Stop takes input until it returns.
  template <typename Operation>
  void work(Operation operation);
  void show_rows(HWND list, const SiteView& view);
  void show_buttons(bool running);
  LRESULT custom_draw(NMLVCUSTOMDRAW& draw) const;

  HWND window_ = nullptr;
  SiteDialog* dialog_ = nullptr;
  SiteView shown_;  // what the list shows now
  bool working_ = false;
  bool stop_ = false;
};

}  // namespace qv::win32

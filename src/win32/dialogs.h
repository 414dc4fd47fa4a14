// The window's modal dialogs on the Windows API: the number dialogs, the About box, the Logging
// dialog, the Basic and Advanced Settings dialogs and the common file dialogs. Each is built from
// its table (win32/dialog_template.h), owned by the window it is given, and hands its entry back
// to the command that opened it; the rules (parsing, conversions, what Save writes) are the app
// layer's.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/settings_dialogs.h"
#include "app/window_ui.h"
#include "app/ui.h"

namespace qv::win32 {

// 111..115: digits only, the check box cleared, neither button the default; Set (or Ok) reads
// the field through confirm_number_dialog. Enter does nothing, Escape cancels.
NumberDialogResult run_number_dialog(HWND owner, const NumberDialogForm& form,
                                     std::string_view initial_text);

// The table (History): one list line a row, its cells at kTableColumnStops; Close, Enter,
// Escape or the close box end it.
void run_table_dialog(HWND owner, const TableDialog& table);

// A line of text (Site Name): the text on OK (or Enter), none on Cancel, Escape or the close box.
std::optional<std::string> run_text_dialog(HWND owner, const TextDialog& dialog);

// 105: OK or Escape or the close box end it.
void run_about_box(HWND owner);

// 107: a 10 ms window timer drives the run; only End (or the run ending by itself) ends it.
void run_logging_dialog(HWND owner, LoggingDialog& run);

// 109 and 110 on their models: every button goes to the model with what the controls show, and
// the controls show what comes back; Cancel (also Escape and the close box) is the only way out.
void run_basic_settings_dialog(HWND owner, StickSession& session, const DeviceRecord& sensor);
void run_advanced_settings_dialog(HWND owner, StickSession& session, const DeviceRecord& sensor);

// The common open and save dialogs, starting at current; none when cancelled.
std::optional<std::string> choose_firmware_file(HWND owner, const std::string& current);
std::optional<std::string> choose_log_file(HWND owner, const std::string& current);
std::optional<std::string> choose_record_file(HWND owner, const FileDialogForm& form,
                                              const std::string& current);

// The typed-character filter of the peak limit box: replaces the box's window procedure, drops
// typed characters that digit_filter_passes refuses and hands everything else to the procedure
// it replaced, kept in one process-wide slot.
void install_digit_filter(HWND edit);

// The text of a window as UTF-8.
std::string window_text(HWND window);
void set_window_text(HWND window, std::string_view text);

}  // namespace qv::win32

namespace qv::win32 {

// The innermost of the window's dialogs that is open now (a message box the work in it shows is
// owned by it); none while none is open. Every dialog tells of its birth (WM_INITDIALOG) and
// death (WM_DESTROY).
HWND open_dialog();
void dialog_opened(HWND dialog);
void dialog_closing(HWND dialog);

}  // namespace qv::win32

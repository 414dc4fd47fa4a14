/*
 * Runs modal dialogs built from in-memory layouts, along with the system's file dialogs, and gives
 * their results back as plain values. A run_ function puts a context on its stack and passes it
 * with a layout to run(), which blocks until the dialog procedure calls EndDialog. The procedures
 * that need the context after WM_INITDIALOG keep it in DWLP_USER and fetch it with context_of;
 * results are written into it before the dialog ends. The procedures also keep a shared stack of
 * open dialogs, pushing at WM_INITDIALOG and erasing at WM_DESTROY, which open_dialog() reads.
 * Text is UTF-8 on the callers' side and UTF-16 towards Windows.
 */
#include "win32/dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "app/dialog_binding.h"
#include "platform/clock.h"
#include "platform/utf16.h"
#include "win32/dialog_template.h"

namespace qv::win32 {

namespace {

// The dialogs open now, innermost last. One thread runs the window and its dialogs.
std::vector<HWND>& open_dialogs() {
  // A function-local static, built at the first call. There is no lock, so calls must stay on the
  // thread that runs the dialogs.
  static std::vector<HWND> dialogs;
  return dialogs;
}

// Gives a usable pointer only once WM_INITDIALOG has stored the lParam in DWLP_USER; messages that
// come earlier, such as WM_SETFONT, would read null. The cast is unchecked, so Context must be the
// type the caller passed to run().
template <typename Context>
Context* context_of(HWND dialog) {
  return reinterpret_cast<Context*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Runs a dialog from its layout; the context reaches WM_INITDIALOG as its lParam.
INT_PTR run(HWND owner, const DialogLayout& layout, DLGPROC proc, void* context) {
  // The call below returns only after the dialog has ended, so this local template and the
  // caller's stack context outlive every use the procedure makes of them.
  const DialogTemplateBuffer buffer(layout);
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), buffer.get(), owner, proc,
                                 reinterpret_cast<LPARAM>(context));
}

// The command a button click (or a menu) gives; none for any other notification.
std::optional<int> clicked(WPARAM wparam) {
  // BN_CLICKED is 0, which is also the high word of a menu command and of the IDOK and IDCANCEL
  // that Enter and Escape produce, so those pass as clicks. An edit's EN_CHANGE (0x0300) is
  // dropped here, before its control id can be taken for a command.
  if (HIWORD(wparam) != BN_CLICKED) return std::nullopt;
  return LOWORD(wparam);
}

// ---- number dialogs ----------------------------------------------------------------------------

struct NumberContext {
  // A reference and a view, not copies: the caller's form and text must live until the dialog
  // ends.
  const NumberDialogForm& form;
  std::string_view initial_text;
  NumberDialogResult result;
};

INT_PTR CALLBACK number_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Stored before any control is touched: setting an edit's text can send EN_CHANGE back as
      // WM_COMMAND at once, and that branch fetches the context.
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      dialog_opened(dialog);
      const auto* c = reinterpret_cast<NumberContext*>(lparam);
      HWND edit = GetDlgItem(dialog, number_edit_id(c->form.id));
      // Limits what the user can type, not the text set on the next line. Zero is skipped because
      // EM_LIMITTEXT takes 0 as the largest limit, not as no characters.
      if (c->form.max_length > 0) SendMessageW(edit, EM_LIMITTEXT, c->form.max_length, 0);
      set_window_text(edit, c->initial_text);
      return TRUE;
    }
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_COMMAND: {
      auto* c = context_of<NumberContext>(dialog);
      const auto id = clicked(wparam);
      // Escape and the close box arrive as IDCANCEL as well, so they cancel just as a button
      // would.
      if (id == IDCANCEL) {
        EndDialog(dialog, kDialogCancelled);
      } else if (id == kNumberConfirmId) {
        const std::string text = window_text(GetDlgItem(dialog, number_edit_id(c->form.id)));
        // A form without box text counts as unticked, and its box is not asked for.
        const bool ticked = !c->form.box_text.empty() &&
                            IsDlgButtonChecked(dialog, number_box_id(c->form.id)) == BST_CHECKED;
        // The result goes into the caller's context before the dialog ends. The dialog closes
        // whatever confirm_number_dialog made of the text.
        c->result = confirm_number_dialog(c->form, text, ticked);
        EndDialog(dialog, kDialogConfirmed);
      }
      // Enter (IDOK) and everything else: nothing.
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- the record's table and text --------------------------------------------------------------

// A row as a list line: the cells at the list's tab stops (a tab inside a cell is a blank).
std::string table_line(const std::vector<std::string>& cells) {
  // The cells {"a<tab>b", "c"} become "a b<tab>c": a tab left inside a cell would push the later
  // cells one column too far. A row without cells gives an empty line.
  std::string line;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += '\t';
    for (char ch : cells[c]) line += ch == '\t' ? ' ' : ch;
  }
  return line;
}

// The table is read only while WM_INITDIALOG fills the list, so this procedure keeps no context in
// DWLP_USER.
INT_PTR CALLBACK table_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      dialog_opened(dialog);
      const auto* table = reinterpret_cast<const TableDialog*>(lparam);
      HWND list = GetDlgItem(dialog, kTableListId);
      // LB_SETTABSTOPS takes dialog units, as kTableColumnStops holds them, so nothing is
      // converted to pixels: the second cell starts at 84, the third at 140 and the fourth at 212.
      std::array<INT, kTableColumnStops.size()> stops{};
      std::copy(kTableColumnStops.begin(), kTableColumnStops.end(), stops.begin());
      SendMessageW(list, LB_SETTABSTOPS, stops.size(), reinterpret_cast<LPARAM>(stops.data()));
      // The temporary UTF-16 line lives until SendMessageW returns. The check for an empty table
      // below keeps size() - 1 from wrapping round to a huge index.
      for (const auto& row : table->rows)
        SendMessageW(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(utf16_of(table_line(row)).c_str()));
      // The newest row, the last, in view.
      if (!table->rows.empty())
        SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(table->rows.size() - 1), 0);
      return TRUE;
    }
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_COMMAND:
      // Both ways out give the same result, since run_table_dialog has nothing to report.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, kDialogConfirmed);
      return TRUE;
    default:
      return FALSE;
  }
}

// text stays empty unless the dialog ends with IDOK; the dialog's result, not an empty text, tells
// cancelling apart.
struct TextContext {
  const TextDialog& form;
  std::string text;
};

INT_PTR CALLBACK text_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      dialog_opened(dialog);
      const auto* c = reinterpret_cast<TextContext*>(lparam);
      set_window_text(GetDlgItem(dialog, kTextEditId), c->form.initial_text);
      return TRUE;
    }
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_COMMAND: {
      auto* c = context_of<TextContext>(dialog);
      if (LOWORD(wparam) == IDOK) {
        c->text = window_text(GetDlgItem(dialog, kTextEditId));
        EndDialog(dialog, kDialogConfirmed);
      } else if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, kDialogCancelled);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- About -------------------------------------------------------------------------------------

INT_PTR CALLBACK about_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialog_opened(dialog);
      return TRUE;
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) EndDialog(dialog, kDialogConfirmed);
      if (LOWORD(wparam) == IDCANCEL) EndDialog(dialog, kDialogCancelled);
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- Logging -----------------------------------------------------------------------------------

constexpr UINT_PTR kLoggingTimer = 1;

// A timer other than 0 means the run is being timed. It is 0 before the dialog opens, when
// SetTimer failed and after end_logging, and WM_TIMER does nothing in these states.
struct LoggingContext {
  LoggingDialog& run;
  UINT_PTR timer = 0;
};

// Reached from the End button and from a tick that finds the run ended. KillTimer does not remove
// a WM_TIMER already queued, so the field is cleared for the procedure to ignore such a tick.
// on_end is called even where on_open was not, after a failed SetTimer, and has to allow for that.
void end_logging(HWND dialog, LoggingContext& c) {
  if (c.timer != 0) KillTimer(dialog, c.timer);
  c.timer = 0;
  c.run.on_end();
  EndDialog(dialog, kDialogConfirmed);
}

INT_PTR CALLBACK logging_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      dialog_opened(dialog);
      auto* c = reinterpret_cast<LoggingContext*>(lparam);
      // The null callback makes the ticks arrive as WM_TIMER in this procedure, with kLoggingTimer
      // as wParam.
      c->timer = SetTimer(dialog, kLoggingTimer, LoggingDialog::kTimerPeriodMs, nullptr);
      // Without a timer nothing is recorded, but the dialog shows and End still ends it.
      if (c->timer != 0) c->run.on_open();
      return TRUE;
    }
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_TIMER: {
      auto* c = context_of<LoggingContext>(dialog);
      if (c->timer == 0 || wparam != kLoggingTimer) return TRUE;
      // WM_TIMER comes late and merged when the thread is busy, so on_timer gets the clock's
      // reading rather than relying on a count of ticks. The line count is updated before ended()
      // is asked, so the last change is shown before the dialog closes.
      if (c->run.on_timer(tick_now()))
        SetDlgItemInt(dialog, kLinesId, c->run.shown_lines(), FALSE);
      if (c->run.ended()) end_logging(dialog, *c);
      return TRUE;
    }
    case WM_COMMAND: {
      // Only End ends a run; Enter, Escape and the rest are consumed.
      if (clicked(wparam) == kEndLoggingId) end_logging(dialog, *context_of<LoggingContext>(dialog));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- settings dialogs --------------------------------------------------------------------------

struct SettingsContext {
  const SettingsDialogModel& model;
  StickSession& session;
  const DeviceRecord& sensor;
  // Created in WM_INITDIALOG and owned by this context: the static control shows the bitmap but
  // does not take over deleting it.
  HBITMAP road = nullptr;
};

// The dialog's controls as the app layer's binding reaches them (app/dialog_binding.h). A list
// without a selection reads as entry 0.
class DialogItemAccess final : public ControlAccess {
 public:
  // Holds nothing but the window handle, so settings_proc makes a fresh one for each message that
  // needs it.
  explicit DialogItemAccess(HWND dialog) : dialog_(dialog) {}

  void set_checked(int id, bool checked) override {
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  bool checked(int id) const override { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
  void set_text(int id, std::string_view text) override {
    set_window_text(GetDlgItem(dialog_, id), text);
  }
  std::string text(int id) const override { return window_text(GetDlgItem(dialog_, id)); }
  // entry is a position in the list, so the list must be filled first. An index out of range, -1
  // included, clears the selection, and entry() then reads 0.
  void set_entry(int id, int entry) override {
    SendDlgItemMessageW(dialog_, id, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
  }
  int entry(int id) const override {
    const LRESULT entry = SendDlgItemMessageW(dialog_, id, CB_GETCURSEL, 0, 0);
    return entry == CB_ERR ? 0 : static_cast<int>(entry);
  }

 private:
  HWND dialog_;
};

// The drawing of the Basic Settings dialog, 260 x 70 pixels: a two-lane road seen from above,
// the sensor at its edge and one green detection zone on each side of it.
HBITMAP draw_road() {
  constexpr int kWidth = 260;
  constexpr int kHeight = 70;
  // The bitmap is made compatible with the screen because a fresh memory DC holds a one-pixel
  // monochrome bitmap, and a bitmap made to match that would have no colours.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // FillRect leaves out the right and bottom edges, so {0, 0, 260, 70} covers the bitmap exactly.
  // The brush is deleted after each fill, or every call would leak a GDI object.
  const auto fill = [dc](RECT r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  };
  fill({0, 0, kWidth, kHeight}, RGB(0xE8, 0xE8, 0xE0));          // verge
  fill({0, 14, kWidth, 62}, RGB(0x70, 0x70, 0x70));              // road
  // Dashes of 12 pixels with gaps of 12, the first at x = 4 and the last from 244 to 256. Rows 37
  // and 38 lie around the road's middle, (14 + 62) / 2 = 38.
  for (int x = 4; x < kWidth; x += 24) fill({x, 37, x + 12, 39}, RGB(0xFF, 0xFF, 0xFF));
  fill({40, 17, 124, 35}, RGB(0x3C, 0xB0, 0x3C));                // left zone
  fill({136, 17, 220, 35}, RGB(0x3C, 0xB0, 0x3C));               // right zone
  fill({124, 2, 136, 12}, RGB(0x20, 0x20, 0x60));                // the sensor
  // The bitmap must be out of the DC before a control can use it and before the DC is deleted.
  // From here on the caller owns it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

INT_PTR CALLBACK settings_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      dialog_opened(dialog);
      auto* c = reinterpret_cast<SettingsContext*>(lparam);
      // Drop-down lists are filled before show_opening runs, because a selection can only be set
      // on entries that exist.
      for (const DialogControl& k : c->model.layout.controls) {
        HWND control = GetDlgItem(dialog, k.id);
        if (k.kind == ControlKind::kDropDownList) {
          for (std::string_view name : settings_choices(k.id))
            SendMessageW(control, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(utf16_of(name).c_str()));
        }
        if (k.kind == ControlKind::kEdit && k.filter == EditFilter::kDigitFilter)
          install_digit_filter(control);
      }
      // The picture has no id of its own: it is the one bitmap static of the dialog.
      for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // The test reads the low style bits of every child, whatever its class, so no other
        // control added to these layouts may carry SS_BITMAP's value there.
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) continue;
        if (c->road == nullptr) c->road = draw_road();
        SendMessageW(child, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(c->road));
      }
      DialogItemAccess controls(dialog);
      show_opening(c->model, controls, c->session);
      return TRUE;
    }
    case WM_DESTROY:
      dialog_closing(dialog);
      return FALSE;
    case WM_COMMAND: {
      auto* c = context_of<SettingsContext>(dialog);
      const auto id = clicked(wparam);
      // Enter (IDOK) goes to the model too, which does nothing with it; Escape and the close box
      // come as Cancel.
      if (!id) return TRUE;
      // A true from run_dialog_command closes the dialog; false leaves it open for more clicks.
      // The value given to EndDialog carries no meaning here, as run_settings ignores it.
      DialogItemAccess controls(dialog);
      if (run_dialog_command(c->model, controls, c->session, *id, c->sensor))
        EndDialog(dialog, kDialogCancelled);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Shared by both settings dialogs, which differ only in their model. The bitmap is deleted after
// run() returns, when the control that showed it is gone.
void run_settings(HWND owner, const SettingsDialogModel& model, StickSession& session,
                  const DeviceRecord& sensor) {
  SettingsContext context{model, session, sensor};
  run(owner, settings_layout(model.layout), settings_proc, &context);
  if (context.road != nullptr) DeleteObject(context.road);
}

// ---- digit filter ------------------------------------------------------------------------------

WNDPROC& filtered_procedure() {
  // One slot serves all filtered edits, which works because controls of the same class start with
  // the same window procedure. It is null until the first install_digit_filter.
  static WNDPROC previous = nullptr;
  return previous;
}

// Returning 0 swallows the character before the edit sees it. Only WM_CHAR is judged, so pasted
// text and text set by the program pass straight on. Backspace also arrives as WM_CHAR, so
// digit_filter_passes decides about it too. CallWindowProcW is needed because the stored value may
// be a handle that cannot be called directly.
LRESULT CALLBACK digit_filter_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CHAR && !digit_filter_passes(static_cast<char32_t>(wparam))) return 0;
  return CallWindowProcW(filtered_procedure(), edit, message, wparam, lparam);
}

// ---- file dialogs ------------------------------------------------------------------------------

// A filter list as the common dialogs take it: description and pattern, each ended by a zero,
// and one more zero at the end.
std::wstring filter_text(std::span<const FileFilter> filters) {
  // One filter "Logs" with "*.log" becomes Logs, 0, *.log, 0, 0. The zeros are appended as single
  // characters, since appending a string literal would stop at its zero and add nothing. An empty
  // list still ends in two zeros, the second being the string's own terminator.
  std::wstring text;
  for (const FileFilter& f : filters) {
    for (std::string_view part : {f.description, f.pattern}) {
      text += utf16_of(part);
      text += L'\0';
    }
  }
  text += L'\0';
  return text;
}

// Owns the strings that OPENFILENAMEW only points to, so it must outlive the call. run picks the
// Open or the Save dialog; both take the same structure.
struct FileDialog {
  std::wstring filter;
  std::wstring default_extension;
  DWORD flags;
  BOOL(WINAPI* run)(LPOPENFILENAMEW);
};

// title: the dialog's caption; empty: the system's ("Open", "Save As").
std::optional<std::string> run_file_dialog(HWND owner, const FileDialog& d,
                                           const std::string& current,
                                           const std::wstring& title = {}) {
  // The file name buffer of 260 characters; a longer current path starts the dialog empty.
  std::array<wchar_t, MAX_PATH> name{};
  // The strict comparison below keeps room for the terminating zero: a path of 259 characters is
  // copied, one of 260 is not. The buffer starts zeroed, so the copy needs no terminator of its
  // own.
  const std::wstring start = utf16_of(current);
  if (start.size() < name.size()) std::copy(start.begin(), start.end(), name.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = d.filter.c_str();
  // Filter numbers start at 1, so this selects the first pair.
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrDefExt = d.default_extension.c_str();
  // The dialog leaves the program's current folder alone: a folder the user browsed stays
  // free to be renamed or removed.
  ofn.Flags = d.flags | OFN_NOCHANGEDIR;
  if (!title.empty()) ofn.lpstrTitle = title.c_str();
  // Cancelling and a failure of the dialog both return FALSE and are not told apart; the caller
  // gets no file either way.
  if (!d.run(&ofn)) return std::nullopt;
  return utf8_of(name.data());
}

}  // namespace

// Called by each dialog procedure here in WM_INITDIALOG and paired with dialog_closing in
// WM_DESTROY; a dialog that misses the second would leave a dead handle for open_dialog() to
// return.
void dialog_opened(HWND dialog) { open_dialogs().push_back(dialog); }
// Erases by value, so the order of closing does not matter and a handle not in the list changes
// nothing.
void dialog_closing(HWND dialog) { std::erase(open_dialogs(), dialog); }

HWND open_dialog() { return open_dialogs().empty() ? nullptr : open_dialogs().back(); }

std::string window_text(HWND window) {
  // The length may be more than the text really has, so the buffer is cut to what GetWindowTextW
  // copied. For "120" that is length 3, a buffer of 4 with the zero, and 3 copied. An empty text
  // and a failed call both give an empty string.
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return utf8_of(text);
}

void set_window_text(HWND window, std::string_view text) {
  SetWindowTextW(window, utf16_of(text).c_str());
}

NumberDialogResult run_number_dialog(HWND owner, const NumberDialogForm& form,
                                     std::string_view initial_text) {
  NumberContext context{form, initial_text, {}};
  const INT_PTR result = run(owner, number_dialog_layout(form), number_proc, &context);
  // Anything but a confirmed end, a dialog that could not be created included, gives a
  // default-constructed result.
  if (result != kDialogConfirmed) return {};
  return context.result;
}

void run_about_box(HWND owner) { run(owner, about_layout(), about_proc, nullptr); }

void run_table_dialog(HWND owner, const TableDialog& table) {
  // The cast only gets the table through run()'s void pointer; table_proc turns it back into a
  // const pointer and does not write to it.
  run(owner, table_layout(table), table_proc, const_cast<TableDialog*>(&table));
}

std::optional<std::string> run_text_dialog(HWND owner, const TextDialog& dialog) {
  TextContext context{dialog, {}};
  // Cancel gives nullopt, while OK on an empty field gives an empty string, so callers can tell
  // the two apart.
  if (run(owner, text_layout(dialog), text_proc, &context) != kDialogConfirmed) return std::nullopt;
  return context.text;
}

// Blocks until the run has been ended by the End button or by the run itself; logging is used by
// reference throughout.
void run_logging_dialog(HWND owner, LoggingDialog& logging) {
  LoggingContext context{logging};
  run(owner, logging_layout(), logging_proc, &context);
}

void run_basic_settings_dialog(HWND owner, StickSession& session, const DeviceRecord& sensor) {
  run_settings(owner, kBasicSettingsModel, session, sensor);
}

void run_advanced_settings_dialog(HWND owner, StickSession& session, const DeviceRecord& sensor) {
  run_settings(owner, kAdvancedSettingsModel, session, sensor);
}

// Installing twice on one edit finds digit_filter_proc already in place. Storing that as the
// previous procedure would make the filter call itself without end, so the slot is then left as it
// was.
void install_digit_filter(HWND edit) {
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(digit_filter_proc)));
  if (previous != digit_filter_proc) filtered_procedure() = previous;
}

std::optional<std::string> choose_firmware_file(HWND owner, const std::string& current) {
  const FileDialog d{filter_text(kFirmwareFileFilters), utf16_of(kFirmwareFileExtension),
                     OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, GetOpenFileNameW};
  return run_file_dialog(owner, d, current);
}

std::optional<std::string> choose_log_file(HWND owner, const std::string& current) {
  // The file may be new but its folder must exist, and the dialog asks before an existing file is
  // chosen.
  const FileDialog d{
      filter_text(kLogFileFilters), utf16_of(kLogFileExtension),
      OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
      GetSaveFileNameW};
  return run_file_dialog(owner, d, current);
}

// The default extension is the first filter's; the dialog puts the chosen filter's on a name
// typed without one.
std::optional<std::string> choose_record_file(HWND owner, const FileDialogForm& form,
                                              const std::string& current) {
  // Saving needs an existing folder and asks before overwriting; opening needs the file itself to
  // exist. The check for empty filters below guards the access to filters[0].
  const DWORD flags = OFN_EXPLORER | OFN_HIDEREADONLY |
                      (form.save ? OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const FileDialog d{
      filter_text(form.filters),
      form.filters.empty() ? std::wstring() : utf16_of(filter_extension(form.filters[0])), flags,
      form.save ? GetSaveFileNameW : GetOpenFileNameW};
  return run_file_dialog(owner, d, current, utf16_of(form.title));
}

}  // namespace qv::win32

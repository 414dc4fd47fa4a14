#include "win32/win32_ui.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/startup.h"
#include "app/window_model.h"
#include "platform/utf16.h"
#include "win32/dialog_template.h"
#include "win32/dialogs.h"

namespace qv::win32 {

namespace {

constexpr int kIconId = 101;

// The buttons set_buttons_enabled switches together. A command's id is also its control's id, so
// the same value finds the button and arrives in WM_COMMAND.
constexpr CommandId kWindowButtons[] = {CommandId::kScan, CommandId::kClear,
                                        CommandId::kIdentifyButton,
                                        CommandId::kBasicSettingsButton};

// A question asks before something that cannot be taken back (a broadcast, a reset of every
// setting): its default button is No, so that Enter does not do it.
UINT box_style(BoxIcon icon, BoxButtons buttons) {
  UINT style = buttons == BoxButtons::YesNo ? MB_YESNO | MB_DEFBUTTON2 : MB_OK;
  switch (icon) {
    case BoxIcon::Error:
      return style | MB_ICONERROR;
    case BoxIcon::Warning:
      return style | MB_ICONWARNING;
    case BoxIcon::Information:
      return style | MB_ICONINFORMATION;
    case BoxIcon::Question:
      return style | MB_ICONQUESTION;
    case BoxIcon::None:
      break;
  }
  return style;
}

// Escape answers a question No. MessageBox ignores Escape in a box without a Cancel button, so
// for the length of one Yes/No box a CBT hook of this thread catches the box as it is made (the
// first dialog the thread makes after the hook is set: the box's buttons and text are no
// dialogs) and subclasses it, turning the Cancel command that Escape sends into No.
thread_local HHOOK t_question_hook = nullptr;
constexpr std::wstring_view kDialogClass = L"#32770";

LRESULT CALLBACK escape_answers_no(HWND box, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
    EndDialog(box, IDNO);
    return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, escape_answers_no, id);
  return DefSubclassProc(box, message, wparam, lparam);
}

LRESULT CALLBACK catch_question_box(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && t_question_hook) {
    const auto made = reinterpret_cast<HWND>(wparam);
    wchar_t name[8] = {};
    if (GetClassNameW(made, name, 8) > 0 && std::wstring_view(name) == kDialogClass) {
      SetWindowSubclass(made, escape_answers_no, 0, 0);
      UnhookWindowsHookEx(t_question_hook);
      t_question_hook = nullptr;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The question hook while a Yes/No box is open; gone when the box has been made, or at the
// latest when MessageBox returns.
class QuestionHook {
 public:
  QuestionHook() {
    t_question_hook = SetWindowsHookExW(WH_CBT, catch_question_box, nullptr, GetCurrentThreadId());
  }
  ~QuestionHook() {
    if (t_question_hook) UnhookWindowsHookEx(t_question_hook);
    t_question_hook = nullptr;
  }
  QuestionHook(const QuestionHook&) = delete;
  QuestionHook& operator=(const QuestionHook&) = delete;
};

// The program's icon 101 at a size, or the system's application icon when the program carries
// none.
HICON load_icon(int width, int height, UINT flags) {
  auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId),
                                            IMAGE_ICON, width, height, flags));
  // The fallback is a shared system icon, which must not be destroyed, so a caller cannot assume
  // it owns the handle it gets.
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

}  // namespace

// What WM_INITDIALOG needs, passed through the dialog's creation parameter. It points at the
// arguments of run_main_window, which outlive it because that call blocks until the window is
// gone.
struct Win32Ui::Opening {
  Win32Ui* ui;
  WindowModel* model;
  const StartupResult* startup;
  const WindowEnvironment* env;
};

// The classes must be registered before a window of them is made: the bar classes for the status
// bar, the list view for the Site dialog's table.
Win32Ui::Win32Ui() {
  const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                     ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&classes);
}

int Win32Ui::run_main_window(WindowModel& model, const StartupResult& startup,
                             const WindowEnvironment& env) {
  const Opening opening{this, &model, &startup, &env};
  const DialogTemplateBuffer buffer(main_window_layout());
  // Runs its own message loop and returns after EndDialog: 0 from WM_CLOSE, -1 when the window
  // could not be made.
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), buffer.get(), nullptr,
                                                 main_proc, reinterpret_cast<LPARAM>(&opening));
  // The system would not make the window (no desktop to show it on, say): said where the
  // trace goes, since a box could not show either. The program ends with -1.
  if (result == -1) {
    std::fprintf(stderr, "qorvemo-configurator: the window did not open (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    std::fflush(stderr);
  }
  // Calls that come after the window has gone find null here and do nothing.
  window_ = nullptr;
  status_bar_ = nullptr;
  model_ = nullptr;
  return static_cast<int>(result);
}

INT_PTR CALLBACK Win32Ui::main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_INITDIALOG has stored it; a dialog gets messages before that one, hence the
  // tests below.
  auto* ui = reinterpret_cast<Win32Ui*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      const auto* opening = reinterpret_cast<const Opening*>(lparam);
      // Stored before open runs, because open resizes the window and the WM_SIZE this sends comes
      // back here and needs the pointer to place the status bar.
      SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(opening->ui));
      opening->ui->open(window, *opening);
      return TRUE;  // the dialog sets the default focus
    }
    case WM_SIZE:
      // A status bar works out its own place from its parent on WM_SIZE, so the zero parameters
      // are enough.
      if (ui && ui->status_bar_) SendMessageW(ui->status_bar_, WM_SIZE, 0, 0);
      return TRUE;
    case WM_CLOSE:
      // A long operation runs inside a command; the window cannot go from under it.
      if (ui && !ui->busy_ && !ui->in_command_) EndDialog(window, 0);
      // TRUE also when the close is refused: otherwise the default dialog procedure would turn it
      // into an IDCANCEL command.
      return TRUE;
    case WM_COMMAND:
      if (ui) ui->command(wparam, lparam);
      return TRUE;
    case WM_DESTROY:
      if (ui) {
        if (ui->menu_) DestroyMenu(ui->menu_);
        // From here on the calls that enable or check menu items do nothing.
        ui->menu_ = nullptr;
        ui->window_ = nullptr;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void Win32Ui::open(HWND window, const Opening& opening) {
  window_ = window;
  model_ = opening.model;
  status_bar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusBarId)),
                                GetModuleHandleW(nullptr), nullptr);
  set_status_parts(0);
  build_menu();
  fit_to_client();
  set_icons();
  model_->initialise(*opening.startup, *opening.env);
  if (on_window_open) on_window_open(window);
}

void Win32Ui::set_status_parts(int port_text_width) {
  // The part's sunken edge on either side, and the gap the bar leaves before the text.
  constexpr int kTextGap = 3;
  const int needed = port_text_width + 2 * GetSystemMetrics(SM_CXEDGE) + kTextGap;
  const int wider = std::max(0, needed - kStatusPartEnds[0]);
  std::array<int, kStatusPartEnds.size() + 1> ends{};
  std::transform(kStatusPartEnds.begin(), kStatusPartEnds.end(), ends.begin(),
                 [wider](int end) { return end + wider; });
  ends.back() = -1;
  SendMessageW(status_bar_, SB_SETPARTS, ends.size(), reinterpret_cast<LPARAM>(ends.data()));
}

int Win32Ui::status_text_width(const std::wstring& text) const {
  HDC dc = GetDC(status_bar_);
  auto font = reinterpret_cast<HFONT>(SendMessageW(status_bar_, WM_GETFONT, 0, 0));
  if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const HGDIOBJ before = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, before);
  ReleaseDC(status_bar_, dc);
  return size.cx;
}

// The popups with their items in the command table's order.
void Win32Ui::build_menu() {
  menu_ = CreateMenu();
  // Indexed by CommandPlace, so the menu places must number the popups in the order of
  // kMenuPopupTexts; set_popup_enabled relies on the same order.
  std::array<HMENU, kMenuPopupTexts.size()> popups{};
  for (HMENU& p : popups) p = CreatePopupMenu();
  for (const WindowCommand& c : kWindowCommands) {
    if (c.place == CommandPlace::kButton) continue;
    AppendMenuW(popups[static_cast<size_t>(c.place)], MF_STRING, static_cast<UINT_PTR>(c.id),
                utf16_of(c.text).c_str());
  }
  // Once attached, the popups belong to the menu bar, and destroying menu_ destroys them too.
  for (size_t i = 0; i < popups.size(); ++i)
    AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(popups[i]),
                utf16_of(kMenuPopupTexts[i]).c_str());
  SetMenu(window_, menu_);
}

// The window's client area is the dialog's 290 x 150 units below the menu bar, as for a dialog
// whose template names its menu; centred again on the screen's work area.
void Win32Ui::fit_to_client() {
  RECT client{0, 0, 290, 150};
  MapDialogRect(window_, &client);
  const auto style = static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE));
  // Grows the rectangle outwards by frame, caption and a one-line menu bar, so left and top turn
  // negative. With an 8 pixel frame, 0..500 becomes -8..508 and the width is 516.
  AdjustWindowRectEx(&client, style, TRUE, ex_style);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // A width of 516 on a work area of 0..1920 gives x = 702. A window larger than the area would
  // give a negative offset; the 0 keeps its top left corner in view.
  const int x = area.left + std::max(0, static_cast<int>(area.right - area.left - width) / 2);
  const int y = area.top + std::max(0, static_cast<int>(area.bottom - area.top - height) / 2);
  // This sends the WM_SIZE that lays the status bar out at the final width.
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Ui::set_icons() {
  // With LR_DEFAULTSIZE, zero sizes mean the system's own large icon size.
  big_icon_ = load_icon(0, 0, LR_DEFAULTSIZE);
  small_icon_ = load_icon(16, 16, 0);
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
}

void Win32Ui::command(WPARAM wparam, LPARAM lparam) {
  // A command never starts inside another: while one runs, its boxes and dialogs own the
  // input, and the window is disabled; a command that still reaches it here is dropped.
  if (in_command_ || !model_) return;
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  const auto source = reinterpret_cast<HWND>(lparam);
  const bool from_list = source != nullptr && source == control(kSensorListId);
  // Of the list only the double click counts; of the other controls only a click. Menu items
  // come without a control.
  if (from_list ? code != LBN_DBLCLK : (source != nullptr && code != BN_CLICKED)) return;
  // The model call below returns when the whole command is over, and boxes or dialogs it opens run
  // message loops of their own, through which further WM_COMMAND and WM_CLOSE messages can arrive.
  in_command_ = true;
  if (from_list)
    model_->on_list_double_click();
  else
    model_->dispatch(id);
  in_command_ = false;
  // Counts finished commands; dropped messages and other notifications have returned before this.
  ++commands_done_;
}

// A modal box disables just its owner. Owned by the main window while a dialog is open, it would
// leave that dialog taking input underneath.
HWND Win32Ui::owner() const {
  const HWND dialog = open_dialog();
  return dialog ? dialog : window_;
}

// ---- the Ui ----------------------------------------------------------------------------------

BoxAnswer Win32Ui::message_box(std::string_view text, std::string_view caption, BoxIcon icon,
                               BoxButtons buttons) {
  if (busy_) drop_queued_input();
  std::optional<QuestionHook> question;
  if (buttons == BoxButtons::YesNo) question.emplace();
  const int pressed = MessageBoxW(owner(), utf16_of(text).c_str(), utf16_of(caption).c_str(),
                                  box_style(icon, buttons));
  if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
  return pressed == IDYES ? BoxAnswer::Yes : BoxAnswer::No;
}

void Win32Ui::set_status(StatusPart part, std::string_view text) {
  if (!status_bar_) return;
  const std::wstring wide = utf16_of(text);
  // The port part is set once; a gateway's URL or a two-digit COM port is longer than the
  // part's width, so the part grows to show it whole instead of cutting it.
  if (part == kPortPart) set_status_parts(status_text_width(wide));
  SendMessageW(status_bar_, SB_SETTEXTW, static_cast<WPARAM>(part),
               reinterpret_cast<LPARAM>(wide.c_str()));
  UpdateWindow(status_bar_);
}

// Leaves the queue as it is. The look itself lets messages sent by other threads in and shows the
// system that the program still responds during long work.
void Win32Ui::peek() {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void Win32Ui::set_wait_cursor(bool on) {
  SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW));
}

// Empties the queue of keyboard, mouse and non-client mouse messages for the thread's windows,
// undispatched. Paints and timers are outside these ranges and stay.
void Win32Ui::drop_queued_input() {
  MSG message;
  constexpr std::array<std::pair<UINT, UINT>, 3> kInput = {{
      {WM_KEYFIRST, WM_KEYLAST},
      {WM_MOUSEFIRST, WM_MOUSELAST},
      {WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK},
  }};
  for (const auto& [first, last] : kInput)
    while (PeekMessageW(&message, nullptr, first, last, PM_REMOVE)) {
    }
}

void Win32Ui::run_logging_dialog(LoggingDialog& dialog) {
  if (busy_) drop_queued_input();
  // The win32:: prefix picks the free function; without it the name would find this member. The
  // same holds for the other dialogs forwarded below under equal names.
  win32::run_logging_dialog(owner(), dialog);
}

// ---- the list ----------------------------------------------------------------------------------

void Win32Ui::clear_list() {
  HWND list = control(kSensorListId);
  if (!list) return;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void Win32Ui::append_list_line(std::string_view text, std::optional<size_t> record) {
  HWND list = control(kSensorListId);
  if (!list) return;
  const LRESULT line =
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(utf16_of(text).c_str()));
  // LB_ERR and LB_ERRSPACE are both negative; there is then no line to carry item data.
  if (line < 0) return;
  // The line's item data: its DeviceList index plus one, 0 for a line that stands for none.
  SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(line),
               static_cast<LPARAM>(record ? *record + 1 : 0));
  // Scrolls so that the newest line is in view.
  SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(line), 0);
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// None means the list could not be read; an empty vector means it was read and nothing is
// selected.
std::optional<std::vector<int>> Win32Ui::selected_lines() {
  HWND list = control(kSensorListId);
  if (!list) return std::nullopt;
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (count == LB_ERR) return std::nullopt;
  std::vector<int> lines(static_cast<size_t>(count));
  // The list reports how many indexes it filled in; a number other than the one just counted is
  // treated as a failure.
  if (count > 0 && SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                reinterpret_cast<LPARAM>(lines.data())) != count)
    return std::nullopt;
  return lines;
}

// The line with the focus, which in a multiple-selection list need not be a selected one. An empty
// list is ruled out before the caret is asked for.
std::optional<int> Win32Ui::current_line() {
  HWND list = control(kSensorListId);
  if (!list || SendMessageW(list, LB_GETCOUNT, 0, 0) <= 0) return std::nullopt;
  const LRESULT line = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
  if (line == LB_ERR) return std::nullopt;
  return static_cast<int>(line);
}

// ---- controls and menu -------------------------------------------------------------------------

void Win32Ui::set_sensor_buttons_visible(bool visible) {
  for (CommandId id : {CommandId::kIdentifyButton, CommandId::kBasicSettingsButton})
    if (HWND b = control(static_cast<int>(id))) ShowWindow(b, visible ? SW_SHOW : SW_HIDE);
}

void Win32Ui::set_allow_broadcast_visible(bool visible) {
  if (HWND b = control(kAllowBroadcastId)) ShowWindow(b, visible ? SW_SHOW : SW_HIDE);
}

bool Win32Ui::allow_broadcast_checked() {
  return window_ && IsDlgButtonChecked(window_, kAllowBroadcastId) == BST_CHECKED;
}

void Win32Ui::set_command_enabled(CommandId id, bool enabled) {
  // MF_BYCOMMAND searches the popups as well, so the menu bar's handle is enough. An id without a
  // menu item changes nothing.
  if (menu_)
    EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

void Win32Ui::set_popup_enabled(CommandPlace popup, bool enabled) {
  if (!menu_) return;
  // A popup has no command id, so it is addressed by its position on the bar, which is its
  // CommandPlace value.
  EnableMenuItem(menu_, static_cast<UINT>(popup),
                 MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
  // The bar is in view all the time and does not repaint for a changed item, unlike a popup's
  // items, which are drawn when it opens.
  DrawMenuBar(window_);
}

void Win32Ui::set_advanced_menu_enabled(bool enabled) {
  set_popup_enabled(CommandPlace::kAdvancedMenu, enabled);
}

void Win32Ui::set_record_menu_enabled(bool enabled) {
  set_popup_enabled(CommandPlace::kRecordMenu, enabled);
}

void Win32Ui::set_site_menu_enabled(bool enabled) {
  set_popup_enabled(CommandPlace::kSiteMenu, enabled);
}

void Win32Ui::set_command_checked(CommandId id, bool checked) {
  if (menu_)
    CheckMenuItem(menu_, static_cast<UINT>(id),
                  MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void Win32Ui::set_window_title(std::string_view title) {
  if (window_) set_window_text(window_, title);
}

void Win32Ui::set_window_enabled(bool enabled) {
  if (!window_) return;
  // Input queued during the work goes before the window can take it, else a click made while
  // waiting would start a command. Enabling a window that is not busy drops nothing.
  if (enabled && busy_) drop_queued_input();
  busy_ = !enabled;
  EnableWindow(window_, enabled ? TRUE : FALSE);
}

void Win32Ui::set_buttons_enabled(bool enabled) {
  for (CommandId id : kWindowButtons)
    if (HWND b = control(static_cast<int>(id))) EnableWindow(b, enabled ? TRUE : FALSE);
}

// ---- dialogs -----------------------------------------------------------------------------------

NumberDialogResult Win32Ui::run_number_dialog(const NumberDialogForm& dialog,
                                              std::string_view initial_text) {
  return win32::run_number_dialog(owner(), dialog, initial_text);
}

void Win32Ui::show_about() { run_about_box(owner()); }

std::optional<std::string> Win32Ui::choose_firmware_file(const std::string& current) {
  return win32::choose_firmware_file(owner(), current);
}

std::optional<std::string> Win32Ui::choose_log_file(const std::string& current) {
  return win32::choose_log_file(owner(), current);
}

std::optional<std::string> Win32Ui::choose_file(const FileDialogForm& dialog,
                                                const std::string& current) {
  return win32::choose_record_file(owner(), dialog, current);
}

void Win32Ui::run_basic_settings_dialog(StickSession& session, const DeviceRecord& selected) {
  win32::run_basic_settings_dialog(owner(), session, selected);
}

void Win32Ui::run_advanced_settings_dialog(StickSession& session, const DeviceRecord& selected) {
  win32::run_advanced_settings_dialog(owner(), session, selected);
}

void Win32Ui::show_table(const TableDialog& table) { run_table_dialog(owner(), table); }

std::optional<std::string> Win32Ui::ask_text(const TextDialog& dialog) {
  return run_text_dialog(owner(), dialog);
}

// Posted, not sent: a sent WM_CLOSE would arrive while in_command_ is still set and be refused.
void Win32Ui::close_window() {
  // After the command has returned, as the close box would.
  if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

// ---- the site --------------------------------------------------------------------------------

void Win32Ui::run_site_dialog(SiteDialog& dialog) {
  if (busy_) drop_queued_input();
  site_dialog_.run(owner(), dialog);
}

// Without an open Site dialog the view is dropped; nothing is lost, since the dialog fetches the
// current view when it opens.
void Win32Ui::site_view_changed(const SiteView& view) { site_dialog_.show(view); }

bool Win32Ui::stop_requested() { return site_dialog_.stop_requested(); }

// Passes the main window even while a dialog is open, unlike the calls that go through owner.
void Win32Ui::show_channel_chart(const ChannelScanResult& result) {
  if (window_) chart_.show(window_, result);
}

}  // namespace qv::win32

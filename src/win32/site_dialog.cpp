#include "win32/site_dialog.h"

#include <string>

#include "platform/utf16.h"
#include "win32/dialog_template.h"
#include "win32/dialogs.h"

namespace qv::win32 {

namespace {

COLORREF colorref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void set_cell(HWND list, int row, int column, const std::string& text) {
  std::wstring wide = utf16_of(text);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = wide.data();
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The row's colour is its item data: the list's custom draw paints the row on it.
void set_colour(HWND list, int row, SiteRowColour colour) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  item.lParam = static_cast<LPARAM>(colour);
  SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// The sensors not in the plan, a line each, then the summary.
std::string notes_text(const SiteView& view) {
  std::string text;
  for (const std::string& line : view.unplanned) text += line + "\r\n";
  return text + view.summary;
}

}  // namespace

void SiteDialogWindow::run(HWND owner, SiteDialog& dialog) {
  dialog_ = &dialog;
  shown_ = {};
  const DialogTemplateBuffer buffer(site_layout());
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), buffer.get(), owner, proc,
                          reinterpret_cast<LPARAM>(this));
  dialog_ = nullptr;
}

INT_PTR CALLBACK SiteDialogWindow::proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<SiteDialogWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      reinterpret_cast<SiteDialogWindow*>(lparam)->open(dialog);
      return TRUE;
    case WM_DESTROY:
      dialog_closing(dialog);
      if (self) self->window_ = nullptr;
      return FALSE;
    case WM_COMMAND:
      // Of the buttons only a click counts; Escape and the close box come as IDCANCEL.
      if (self && HIWORD(wparam) == BN_CLICKED) self->clicked(LOWORD(wparam));
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (!self || header->idFrom != kSiteTableId || header->code != NM_CUSTOMDRAW) return FALSE;
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT,
                        self->custom_draw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lparam)));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void SiteDialogWindow::open(HWND dialog) {
  window_ = dialog;
  dialog_opened(dialog);
  HWND list = GetDlgItem(dialog, kSiteTableId);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
               LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  for (size_t c = 0; c < kSiteHeaders.size(); ++c) {
    RECT width{0, 0, kSiteColumnWidths[c], 0};
    MapDialogRect(dialog, &width);
    std::wstring text = utf16_of(kSiteHeaders[c]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.cx = width.right;
    column.pszText = text.data();
    column.iSubItem = static_cast<int>(c);
    SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
  }
  show(dialog_->view());
}

void SiteDialogWindow::clicked(int id) {
  if (working_) {
    // Stop is all that takes input meanwhile: pressed, it has done its part.
    if (id == kSiteStopId && !stop_) {
      stop_ = true;
      show_buttons(true);
    }
    return;
  }
  switch (id) {
    case kSiteCheckId:
      return work([this] { dialog_->check(); });
    case kSiteDryRunId:
      return work([this] { dialog_->run(choice(true)); });
    case kSiteRunId:
      return work([this] { dialog_->run(choice(false)); });
    case IDCANCEL:
      EndDialog(window_, kDialogConfirmed);
      return;
    default:
      return;
  }
}

SiteRunChoice SiteDialogWindow::choice(bool dry_run) const {
  return {dry_run, IsDlgButtonChecked(window_, kSiteBroadcastId) == BST_CHECKED};
}

template <typename Operation>
void SiteDialogWindow::work(Operation operation) {
  working_ = true;
  stop_ = false;
  operation();
  working_ = false;
  // The view as the work left it (a run declined at its question changed nothing).
  if (window_ && dialog_) show(dialog_->view());
}

bool SiteDialogWindow::stop_requested() {
  if (!working_ || !window_) return false;
  MSG message;
  // The dialog's messages and its controls'; the main window's input stays queued, and a
  // WM_QUIT (which belongs to no window) stays for the loop that owns it.
  while (window_ && PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageW(window_, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return stop_;
}

void SiteDialogWindow::show(const SiteView& view) {
  if (!window_) return;
  set_window_text(window_, view.title);
  HWND list = GetDlgItem(window_, kSiteTableId);
  show_rows(list, view);
  HWND notes = GetDlgItem(window_, kSiteNotesId);
  const std::string notes_now = notes_text(view);
  if (window_text(notes) != notes_now) set_window_text(notes, notes_now);
  show_buttons(view.running);
  shown_ = view;
  UpdateWindow(window_);
  UpdateWindow(list);
  UpdateWindow(notes);
}

// The rows as they are now: a list of another length is made anew, else only the cells and
// colours that changed are set. While work goes on, the row worked on stays in view.
void SiteDialogWindow::show_rows(HWND list, const SiteView& view) {
  const auto count = static_cast<size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  if (count != view.rows.size()) {
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    shown_.rows.clear();
    for (size_t r = 0; r < view.rows.size(); ++r) {
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = static_cast<int>(r);
      item.pszText = const_cast<wchar_t*>(L"");
      item.lParam = static_cast<LPARAM>(view.rows[r].colour);
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }
  for (size_t r = 0; r < view.rows.size(); ++r) {
    const SiteTableRow& row = view.rows[r];
    const SiteTableRow* before = r < shown_.rows.size() ? &shown_.rows[r] : nullptr;
    const int index = static_cast<int>(r);
    for (size_t c = 0; c < row.cells.size() && c < kSiteHeaders.size(); ++c)
      if (!before || c >= before->cells.size() || before->cells[c] != row.cells[c])
        set_cell(list, index, static_cast<int>(c), row.cells[c]);
    if (!before || before->colour != row.colour) {
      set_colour(list, index, row.colour);
      SendMessageW(list, LVM_REDRAWITEMS, r, r);
    }
    if (view.running && row.colour == SiteRowColour::kWorking)
      SendMessageW(list, LVM_ENSUREVISIBLE, r, FALSE);
  }
}

// While work goes on only Stop takes input, and only until it is pressed.
void SiteDialogWindow::show_buttons(bool running) {
  for (const int id : {kSiteCheckId, kSiteDryRunId, kSiteRunId, kSiteBroadcastId, IDCANCEL})
    EnableWindow(GetDlgItem(window_, id), running ? FALSE : TRUE);
  EnableWindow(GetDlgItem(window_, kSiteStopId), running && !stop_ ? TRUE : FALSE);
}

// Each row on its colour's background, in black.
LRESULT SiteDialogWindow::custom_draw(NMLVCUSTOMDRAW& draw) const {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      draw.clrTextBk = colorref(site_row_rgb(static_cast<SiteRowColour>(draw.nmcd.lItemlParam)));
      draw.clrText = RGB(0, 0, 0);
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

}  // namespace qv::win32

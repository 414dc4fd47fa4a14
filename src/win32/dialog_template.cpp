/*
 * Describes each dialog as a list of controls and packs such a list into the in-memory template
 * from which Windows builds a dialog. The layout functions only compute positions, styles and
 * texts; they create no window. DialogTemplateBuffer then writes the header and the controls one
 * after another as 16-bit words, in the order the template format prescribes. Positions are in
 * dialog units, which scale with the font named in the template, so a change of font resizes the
 * whole dialog.
 */
#include "win32/dialog_template.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>

#include "app/main_window_state.h"
#include "platform/utf16.h"

namespace qv::win32 {

namespace {

// A caption without a close box (number and Logging dialogs) or with one (the rest).
constexpr DWORD kDialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION;
constexpr DWORD kDialogWithCloseBox = kDialogStyle | WS_SYSMENU;

constexpr DWORD kPlainButton = BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCheckBox = BS_AUTOCHECKBOX | WS_TABSTOP;
constexpr DWORD kLabel = SS_LEFT;

// The id must have an entry in kWindowCommands, since the search result is dereferenced at once.
const WindowCommand& command(CommandId id) {
  return *std::find_if(kWindowCommands.begin(), kWindowCommands.end(),
                       [id](const WindowCommand& c) { return c.id == id; });
}

// The command's number serves as the control's id, so a click reports the command itself, and the
// caption comes from the same table entry.
ControlItem button(CommandId id, DialogRect rect) {
  return {static_cast<int>(id), ControlClass::kButton, kPlainButton,
          std::string(command(id).text), rect};
}

}  // namespace

// Each kind of dialog has a number range of its own, with the check box one above the edit field:
// the sensor PIN dialog uses 6001 and 6002. A change here moves both.
int number_edit_id(NumberDialogId id) {
  switch (id) {
    case NumberDialogId::kConfiguratorChannel:
      return 5001;
    case NumberDialogId::kSensorChannel:
      return 4001;
    case NumberDialogId::kConfiguratorPin:
      return 7001;
    case NumberDialogId::kSensorPin:
      return 6001;
    case NumberDialogId::kAdvancedCode:
      break;
  }
  return 8001;
}
int number_box_id(NumberDialogId id) { return number_edit_id(id) + 1; }

DialogLayout main_window_layout() {
  DialogLayout d{kWindowTitle, 290, 150, kDialogWithCloseBox | DS_CENTER, {}};
  d.controls = {
      button(CommandId::kScan, {7, 5, 50, 14}),
      button(CommandId::kClear, {60, 5, 50, 14}),
      {kAllowBroadcastId, ControlClass::kButton, kCheckBox, std::string(kAllowBroadcastText),
       {240, 5, 47, 14}},
      // Several lines may be selected; the list keeps the order the lines come in.
      {kSensorListId, ControlClass::kListBox,
       LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
       "", {7, 22, 276, 93}},
      button(CommandId::kIdentifyButton, {7, 118, 60, 14}),
      button(CommandId::kBasicSettingsButton, {70, 118, 60, 14}),
  };
  return d;
}

// The edit field at the top left with its label to the right, the check box below them and the
// two buttons at the right of the bottom row.
DialogLayout number_dialog_layout(const NumberDialogForm& form) {
  // The size for the sensor's channel and PIN forms; the switch changes it for the other three.
  int width = 165;
  int height = 63;
  switch (form.id) {
    case NumberDialogId::kConfiguratorPin:
      width = 180;
      break;
    case NumberDialogId::kConfiguratorChannel:
      width = 170;
      break;
    case NumberDialogId::kAdvancedCode:
      width = 95;
      height = 47;
      break;
    default:
      break;
  }
  constexpr int kMargin = 7;
  constexpr int kEditWidth = 40;
  const int label_x = kMargin + kEditWidth + 5;
  // Two buttons, the gap of 4 between them and both margins must fit: a width of 95 gives (95 - 14
  // - 4) / 2 = 38, while 165 would allow 73 and is held at 50.
  const int button_width = std::min(50, (width - 2 * kMargin - 4) / 2);
  // A height of 63 puts the buttons at 42, below the check box that ends at 36. A height of 47
  // puts them at 26, which suits only a form without a box.
  const int button_y = height - 14 - kMargin;
  DialogLayout d{std::string(form.title), width, height, kDialogStyle, {}};
  d.controls.push_back({number_edit_id(form.id), ControlClass::kEdit,
                        ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, "",
                        {kMargin, kMargin, kEditWidth, 12}});
  d.controls.push_back({kNoControlId, ControlClass::kStatic, kLabel, std::string(form.label),
                        {label_x, kMargin + 2, width - label_x - kMargin, 10}});
  // A form without box text gets no such control, so its number_box_id then names nothing in the
  // dialog.
  if (!form.box_text.empty()) {
    d.controls.push_back({number_box_id(form.id), ControlClass::kButton, kCheckBox,
                          std::string(form.box_text), {kMargin, 24, width - 2 * kMargin, 12}});
  }
  // Placed from the right edge: at a width of 165 Cancel starts at 108 and the confirm button at
  // 108 - 4 - 50 = 54.
  const int cancel_x = width - kMargin - button_width;
  d.controls.push_back({kNumberConfirmId, ControlClass::kButton, kPlainButton,
                        std::string(form.confirm_text),
                        {cancel_x - 4 - button_width, button_y, button_width, 14}});
  d.controls.push_back({IDCANCEL, ControlClass::kButton, kPlainButton, "Cancel",
                        {cancel_x, button_y, button_width, 14}});
  return d;
}

DialogLayout about_layout() {
  DialogLayout d{std::string(kAboutTitle), 239, 76, kDialogWithCloseBox, {}};
  // A group box is a button class control with a frame style, and the text is a separate control
  // lying inside its rectangle.
  d.controls = {
      {kNoControlId, ControlClass::kButton, BS_GROUPBOX, std::string(kAboutGroupText),
       {7, 4, 225, 48}},
      {kNoControlId, ControlClass::kStatic, SS_CENTER,
       std::string(kProductName) + "\n\n" + std::string(kProductVersion), {14, 16, 211, 30}},
      {IDOK, ControlClass::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", {94, 56, 50, 14}},
  };
  return d;
}

DialogLayout logging_layout() {
  DialogLayout d{std::string(kLoggingTitle), 100, 54, kDialogStyle, {}};
  // The line count has an id so that its text can be replaced while the dialog is open; it shows 0
  // until then.
  d.controls = {
      {kNoControlId, ControlClass::kStatic, kLabel, std::string(kLoggingNowText), {7, 9, 50, 10}},
      {kEndLoggingId, ControlClass::kButton, kPlainButton, std::string(kLoggingEndText),
       {60, 7, 33, 14}},
      {kNoControlId, ControlClass::kStatic, kLabel, std::string(kLoggingLinesText),
       {7, 33, 25, 10}},
      {kLinesId, ControlClass::kStatic, kLabel, "0", {35, 33, 58, 10}},
  };
  return d;
}

DialogLayout table_layout(const TableDialog& table) {
  constexpr int kWidth = 440;
  constexpr int kHeight = 220;
  constexpr int kMargin = 7;
  DialogLayout d{table.title, kWidth, kHeight, kDialogWithCloseBox, {}};
  // The first column needs no stop, so there can be one header more than there are stops; headers
  // beyond that are left out.
  for (size_t c = 0; c < table.headers.size() && c <= kTableColumnStops.size(); ++c) {
    // Past the list box's border: the stops count from inside it.
    const int x = kMargin + 2 + (c == 0 ? 0 : kTableColumnStops[c - 1]);
    // A header reaches to the start of the next column, the last one to the right margin. With
    // stops at 60 and 130, the second of three headers starts at 69, ends at 139 and is 70 wide.
    const int end = c < kTableColumnStops.size() && c + 1 < table.headers.size()
                        ? kMargin + 2 + kTableColumnStops[c]
                        : kWidth - kMargin;
    d.controls.push_back(
        {kNoControlId, ControlClass::kStatic, kLabel, table.headers[c], {x, kMargin, end - x, 10}});
  }
  // LBS_USETABSTOPS makes the list expand the tabs in its lines. The columns meet the headers only
  // if the box is given the same kTableColumnStops once it exists. It runs from 19 to 191, clear
  // of the button at 199.
  d.controls.push_back(
      {kTableListId,
       ControlClass::kListBox,
       LBS_USETABSTOPS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
       "",
       {kMargin, kMargin + 12, kWidth - 2 * kMargin, kHeight - 48}});
  d.controls.push_back({IDOK,
                        ControlClass::kButton,
                        BS_DEFPUSHBUTTON | WS_TABSTOP,
                        "Close",
                        {kWidth - kMargin - 50, kHeight - kMargin - 14, 50, 14}});
  return d;
}

DialogLayout text_layout(const TextDialog& dialog) {
  constexpr int kWidth = 220;
  constexpr int kMargin = 7;
  DialogLayout d{dialog.title, kWidth, 60, kDialogWithCloseBox, {}};
  // OK starts at 106 and ends at 156, one margin before Cancel at 163.
  d.controls = {
      {kNoControlId,
       ControlClass::kStatic,
       kLabel,
       dialog.label,
       {kMargin, kMargin, kWidth - 2 * kMargin, 10}},
      {kTextEditId,
       ControlClass::kEdit,
       ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP,
       "",
       {kMargin, 19, kWidth - 2 * kMargin, 12}},
      {IDOK,
       ControlClass::kButton,
       BS_DEFPUSHBUTTON | WS_TABSTOP,
       "OK",
       {kWidth - 2 * kMargin - 100, 39, 50, 14}},
      {IDCANCEL,
       ControlClass::kButton,
       kPlainButton,
       "Cancel",
       {kWidth - kMargin - 50, 39, 50, 14}},
  };
  return d;
}

DialogLayout site_layout() {
  constexpr int kWidth = 440;
  constexpr int kHeight = 264;
  constexpr int kMargin = 7;
  constexpr int kButtonWidth = 50;
  // Laid out from the bottom up: the buttons start at 243 and the box at 229, which leaves the
  // notes 63 units, from 162 to 225. A change of height therefore goes to the notes, while the
  // table keeps its 150.
  const int button_y = kHeight - kMargin - 14;
  // The box on a line of its own above the buttons it applies to (Run and Dry Run).
  const int box_y = button_y - 4 - 10;
  DialogLayout d{std::string(kSiteDialogTitle), kWidth, kHeight, kDialogWithCloseBox, {}};
  d.controls = {
      {kSiteTableId, ControlClass::kListView,
       LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP, "",
       {kMargin, kMargin, kWidth - 2 * kMargin, 150}},
      {kSiteNotesId, ControlClass::kEdit,
       ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER, "",
       {kMargin, 162, kWidth - 2 * kMargin, box_y - 4 - 162}},
      {kSiteBroadcastId, ControlClass::kButton, kCheckBox, std::string(kSiteBroadcastText),
       {kMargin, box_y, 120, 10}},
  };
  const std::pair<int, std::string_view> left[] = {{kSiteCheckId, kSiteCheckText},
                                                   {kSiteDryRunId, kSiteDryRunText},
                                                   {kSiteRunId, kSiteRunText},
                                                   {kSiteStopId, kSiteStopText}};
  // The buttons start at 7, 61, 115 and 169, so the row ends at 219, well before the close button
  // at 383. Their order in the array is also the tab order.
  int x = kMargin;
  for (const auto& [id, text] : left) {
    d.controls.push_back({id, ControlClass::kButton, kPlainButton, std::string(text),
                          {x, button_y, kButtonWidth, 14}});
    x += kButtonWidth + 4;
  }
  // With IDCANCEL, the Esc key and the caption's close box arrive as the same command as this
  // button.
  d.controls.push_back({IDCANCEL, ControlClass::kButton, kPlainButton,
                        std::string(kSiteCloseText),
                        {kWidth - kMargin - kButtonWidth, button_y, kButtonWidth, 14}});
  return d;
}

DialogLayout settings_layout(const DialogTemplate& table) {
  DialogLayout d{std::string(table.caption), table.width, table.height, kDialogWithCloseBox, {}};
  for (const DialogControl& c : table.controls) {
    // The table flags the exceptions: a control is a tab stop unless it carries kNoTabStop.
    const DWORD tab = (c.style & kNoTabStop) ? 0 : WS_TABSTOP;
    const DWORD disabled = (c.style & kDisabled) ? WS_DISABLED : 0;
    // Starts as a static control without a style, so labels and pictures only need their style
    // set, while the other kinds replace the class too.
    ControlItem item{c.id, ControlClass::kStatic, 0, std::string(c.text), c.rect};
    switch (c.kind) {
      case ControlKind::kCheckBox:
        item.cls = ControlClass::kButton;
        item.style = BS_AUTOCHECKBOX | tab | disabled;
        break;
      case ControlKind::kLabel:
        item.style = kLabel;
        break;
      case ControlKind::kEdit:
        item.cls = ControlClass::kEdit;
        item.style = ES_AUTOHSCROLL | WS_BORDER | tab;
        // A read-only field is not disabled: its text can still be selected and copied.
        if (c.style & kReadOnly) item.style |= ES_READONLY;
        // Windows' own digits-only box; the digit filter is a window procedure put in front of
        // the box when the dialog opens.
        if (c.filter == EditFilter::kDigitsOnly) item.style |= ES_NUMBER;
        break;
      case ControlKind::kDropDownList:
        item.cls = ControlClass::kComboBox;
        // Windows takes a combo box's height as that of the box with its list open, so the table's
        // rectangle must include room for the list.
        item.style = CBS_DROPDOWNLIST | WS_VSCROLL | tab;
        break;
      case ControlKind::kPicture:
        // SS_CENTERIMAGE keeps the control at its rectangle's size; without it the control would
        // take on the size of its bitmap.
        item.style = SS_BITMAP | SS_CENTERIMAGE;
        break;
      case ControlKind::kButton:
        item.cls = ControlClass::kButton;
        item.style = kPlainButton;
        break;
    }
    d.controls.push_back(std::move(item));
  }
  return d;
}

// ---- the template ----------------------------------------------------------------------------

DialogTemplateBuffer::DialogTemplateBuffer(const DialogLayout& layout) {
  // DS_SETFONT announces the point size and font name after the caption. Without the flag Windows
  // would read those words as the start of the first control.
  add_dword(layout.style | DS_SETFONT);
  add_dword(0);  // extended style
  // The control count must equal the number of controls written below, as Windows reads exactly
  // that many. The position is 0, 0.
  add_words({static_cast<WORD>(layout.controls.size()), 0, 0,
             static_cast<WORD>(layout.width), static_cast<WORD>(layout.height)});
  add_words({0, 0});  // no menu, the standard dialog class
  add_text(layout.caption);
  add_words({static_cast<WORD>(kDialogFontPoints)});
  add_text(kDialogFont);
  for (const ControlItem& c : layout.controls) add_control(c);
}

void DialogTemplateBuffer::add_words(std::initializer_list<WORD> words) {
  words_.insert(words_.end(), words);
}

// Low word first, the order in which a little-endian DWORD lies in memory: 0x80C80080 is written
// as 0x0080, 0x80C8.
void DialogTemplateBuffer::add_dword(DWORD value) {
  add_words({LOWORD(value), HIWORD(value)});
}

// Ends with a zero word, since the template stores no lengths. An empty text becomes that zero
// alone, which is a valid empty string.
void DialogTemplateBuffer::add_text(std::string_view utf8) {
  const std::wstring text = utf16_of(utf8);
  words_.insert(words_.end(), text.begin(), text.end());
  words_.push_back(0);
}

// Controls must start on a 4-byte boundary, and texts of odd length break it: 13 words are 26
// bytes, and one zero word brings them to 28.
void DialogTemplateBuffer::align_dword() {
  if (words_.size() % 2 != 0) words_.push_back(0);
}

void DialogTemplateBuffer::add_control(const ControlItem& c) {
  // Done before each control rather than after it, so the first one is aligned behind the font
  // name and nothing trails the last.
  align_dword();
  add_dword(c.style | WS_CHILD | WS_VISIBLE);
  add_dword(0);
  // Going through short keeps the bits of a negative number: -1 becomes 0xFFFF.
  const auto word = [](int v) { return static_cast<WORD>(static_cast<short>(v)); };
  add_words({word(c.rect.x), word(c.rect.y), word(c.rect.width), word(c.rect.height),
             word(c.id)});
  // The list view has no predefined class number and is given by name; its class must be
  // registered before the dialog is created. For the others 0xFFFF says that a class number
  // follows, so the ControlClass values must be the numbers Windows defines.
  if (c.cls == ControlClass::kListView) {
    add_text("SysListView32");
  } else {
    add_words({0xFFFF, static_cast<WORD>(c.cls)});
  }
  add_text(c.text);
  add_words({0});  // no creation data
}

}  // namespace qv::win32

// The window's dialogs as dialog templates built in memory: every dialog is a caption, a size in
// dialog units and a table of controls, each with its window class, styles, text and place in
// dialog units, as a resource script would list them. The system lays them out in the dialog
// font ("MS Sans Serif" 8), so a dialog unit is a quarter of the font's average character width
// and an eighth of its height, and MapDialogRect turns a table's rectangle into pixels.
//
// The tables of the Basic and Advanced Settings dialogs are the app layer's
// (app/settings_dialogs.h); the main window, the number dialogs, the About box and the Logging
// dialog are laid out here from the app layer's texts.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_dialogs.h"
#include "app/window_ui.h"

namespace qv::win32 {

// The predefined window classes a template names by atom.
enum class ControlClass : WORD {
  kButton = 0x0080,
  kEdit = 0x0081,
  kStatic = 0x0082,
  kListBox = 0x0083,
  kComboBox = 0x0085,
  // Not predefined: the common controls' report list, which a template names by its class name
  // (comctl32 registers it).
  kListView = 0,
};

struct ControlItem {
  int id;  // kNoControlId for labels and pictures
  ControlClass cls;
  DWORD style;  // WS_CHILD and WS_VISIBLE are added
  std::string text;
  DialogRect rect;  // dialog units
};

struct DialogLayout {
  std::string caption;
  int width, height;  // dialog units, the client area
  DWORD style;        // DS_SETFONT is added
  std::vector<ControlItem> controls;
};

// Resource numbers of the dialogs.
inline constexpr int kMainDialogId = 102;
inline constexpr int kAboutDialogId = 105;
inline constexpr int kLoggingDialogId = 107;
inline constexpr int kBasicSettingsDialogId = 109;
inline constexpr int kAdvancedSettingsDialogId = 110;

// Controls of the main window and the Logging dialog that are no command.
inline constexpr int kSensorListId = 1002;
inline constexpr int kAllowBroadcastId = 106;
inline constexpr int kStatusBarId = 104;
inline constexpr int kEndLoggingId = 1020;
inline constexpr int kLinesId = 108;
// A number dialog's Set (or Ok) button.
inline constexpr int kNumberConfirmId = 1022;
// The table dialog's list (one line a row, the cells at tab stops) and the text dialog's edit
// field; both close with IDOK (Close / OK) or IDCANCEL.
inline constexpr int kTableListId = 1030;
inline constexpr int kTextEditId = 1031;
// Where the table's columns after the first start, in dialog units from the list's left edge;
// a table has at most one column more than stops.
inline constexpr std::array<int, 3> kTableColumnStops = {84, 140, 212};

// The Site dialog: its table (a report list under kSiteHeaders), the lines below it (the sensors
// not in the plan and the summary, read-only), the "Broadcast where safe" box and its buttons;
// Close is IDCANCEL, so that Escape and the close box are Close too.
inline constexpr int kSiteTableId = 1040;
inline constexpr int kSiteNotesId = 1041;
inline constexpr int kSiteCheckId = 1042;
inline constexpr int kSiteDryRunId = 1043;
inline constexpr int kSiteRunId = 1044;
inline constexpr int kSiteStopId = 1045;
inline constexpr int kSiteBroadcastId = 1046;
// The table's column widths in dialog units, one per kSiteHeaders entry.
inline constexpr std::array<int, kSiteHeaders.size()> kSiteColumnWidths = {24, 40, 62, 36,
                                                                           38, 24, 80, 110};

// The edit field and check box of a number dialog: 111 has 5001 and 5002, 112 4001 and 4002,
// 113 7001 and 7002, 114 6001 and 6002, 115 8001 and no box.
int number_edit_id(NumberDialogId id);
int number_box_id(NumberDialogId id);

DialogLayout main_window_layout();
DialogLayout number_dialog_layout(const NumberDialogForm& form);
DialogLayout about_layout();
DialogLayout logging_layout();
// The headers above a list box whose lines are a table's rows, and Close.
DialogLayout table_layout(const TableDialog& table);
// The label, the edit field below it, OK and Cancel.
DialogLayout text_layout(const TextDialog& dialog);
// The table, the lines below it, the broadcast box under them, Check, Dry Run, Run and Stop at
// the left of the bottom row and Close at its right.
DialogLayout site_layout();
// Basic (109) and Advanced (110) Settings from the app layer's tables.
DialogLayout settings_layout(const DialogTemplate& table);

// A layout as the DLGTEMPLATE that DialogBoxIndirectParam takes; the words stay valid while the
// object lives.
class DialogTemplateBuffer {
 public:
  explicit DialogTemplateBuffer(const DialogLayout& layout);
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void add_words(std::initializer_list<WORD> words);
  void add_dword(DWORD value);
  void add_text(std::string_view utf8);
  void align_dword();
  void add_control(const ControlItem& c);

  std::vector<WORD> words_;
};

}  // namespace qv::win32

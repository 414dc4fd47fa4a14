// The Basic Settings and Advanced Settings dialogs without their widgets: what every control
// shows when a dialog opens, and what its buttons make of what the controls show. The widgets
// hand the controls' texts and states in and show what comes back, through the one binding of
// app/dialog_binding.h; they hold no rule of their own beyond the layout tables and the typing
// filters below.
//
// Both dialogs work directly on the session's sensor_settings (the command that opens one has
// just read that part from the sensor into it) and keep no copy:
//
//   Save      takes the controls into the record, shows the rounded or clamped numbers, then
//             writes the whole part to the sensor (command_save_settings: "Saved ok." or
//             "Saving error %d"). The record keeps what Save took even when the write fails;
//             the dialog stays open and the user may save again.
//   Defaults  puts the sensor's defaults into the editable controls; nothing is sent. The
//             advanced dialog also sets flag_bit0 to its default in the record at once, since
//             flag_bit0 has no control to hold it until Save.
//   Cancel    (also Escape and the close box) ends the dialog with kDialogCancelled; nothing
//             is sent. It is the only way out.
//
// Neither dialog has a default button: Enter (command 1) does nothing and sends nothing, like
// every command id that is not one of the three buttons.
//
// Number boxes are read as the dialogs always read them: at most the first kDialogTextRoom
// characters, of which the leading decimal integer counts (white space and a sign before it
// allowed; text that does not begin with a number counts as 0). Typed numbers are never
// refused: the basic dialog takes anything outside 10..119 as 100 %, the advanced dialog
// clamps to the field's range.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/stick_session.h"
#include "app/ui.h"
#include "sensor/device_list.h"
#include "settings/settings.h"

namespace qv {

// ---- layout: what the widgets build --------------------------------------------------------

inline constexpr int kNoControlId = -1;  // labels and the road picture
inline constexpr int kIdEnter = 1;       // what Enter sends without a default button: ignored
inline constexpr int kIdCancel = 2;      // also Escape and the close box
inline constexpr int kIdDefaults = 1021;
inline constexpr int kIdSave = 1022;

inline constexpr std::string_view kDialogFont = "MS Sans Serif";
inline constexpr int kDialogFontPoints = 8;

enum class ControlKind : uint8_t { kCheckBox, kLabel, kEdit, kDropDownList, kPicture, kButton };

// Which typed characters an edit box lets through (see edit_passes).
enum class EditFilter : uint8_t { kNone, kDigitsOnly, kDigitFilter };

// Style bits of a control.
inline constexpr uint8_t kReadOnly = 1;   // an edit box that shows a default
inline constexpr uint8_t kDisabled = 2;   // a check box that shows a default (greyed)
inline constexpr uint8_t kNoTabStop = 4;  // skipped by Tab
inline constexpr uint8_t kDefaultBox = kReadOnly | kNoTabStop;  // an edit box showing a default

struct DialogRect {
  int x, y, width, height;  // dialog units
};

struct DialogControl {
  int id;
  ControlKind kind;
  std::string_view text;  // caption of a check box, label or button; empty otherwise
  DialogRect rect;
  uint8_t style = 0;
  EditFilter filter = EditFilter::kNone;
};

struct DialogTemplate {
  std::string_view caption;
  int width, height;  // dialog units
  std::span<const DialogControl> controls;
};

// The caption of a check box or the text of a number's or list's label: its field row's.
consteval std::string_view row_label(int control_id) {
  size_t i = 0;
  while (i < kSettingsRows.size() && kSettingsRows[i].control_id != control_id) ++i;
  return kSettingsRows.at(i).label;  // an id no row has does not compile
}

// Basic Settings, laid out by hand in two columns (left side first, as the sensor is seen from
// the road) above the drawing; its texts are the field rows'. The picture is the 260 x 70 pixel
// drawing of a two-lane road with one green detection zone on each side of the sensor, centred
// in its rectangle.
// clang-format off
inline constexpr DialogControl kBasicSettingsControls[] = {
    {2002, ControlKind::kCheckBox, row_label(2002), {10, 5, 80, 14}},
    {2001, ControlKind::kCheckBox, row_label(2001), {110, 5, 80, 14}},
    {kNoControlId, ControlKind::kLabel, row_label(2004), {10, 25, 100, 14}},
    {kNoControlId, ControlKind::kLabel, row_label(2003), {110, 25, 100, 14}},
    {2004, ControlKind::kEdit, "", {10, 35, 30, 12}, 0, EditFilter::kDigitsOnly},
    {2003, ControlKind::kEdit, "", {110, 35, 30, 12}, 0, EditFilter::kDigitsOnly},
    {2014, ControlKind::kEdit, "", {50, 35, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {2013, ControlKind::kEdit, "", {150, 35, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {kNoControlId, ControlKind::kPicture, "", {8, 53, 174, 47}},
    {kIdSave, ControlKind::kButton, "Save", {20, 103, 50, 14}},
    {kIdDefaults, ControlKind::kButton, "Defaults", {80, 103, 50, 14}},
    {kIdCancel, ControlKind::kButton, "Cancel", {140, 103, 50, 14}},
};
// clang-format on
inline constexpr DialogTemplate kBasicSettingsDialog{"Basic Settings", 220, 123,
                                                     kBasicSettingsControls};

// Advanced Settings: a form of one line per advanced field row with a control, in row order
// (also the order Tab walks), at the row's FormLine; the buttons follow below the last line.
// Each kind of line has one shape:
//
//   check box   [x] label ........................... [x] default (disabled)
//   number      [edit] label ............................ [default] (read-only)
//   list        [list v] label ......................... [default name] (read-only)
//
// The default controls are read-only or disabled and Save never reads them. A signed number
// (the peak limit) is not digits-only, because it is negative: the digit filter takes its
// place. The list takes no free text; its entries are its row's choices in order, and its
// height includes the opened list. A field without a control (flag_bit0) has no line.
namespace advanced_form {

inline constexpr int kWidth = 240;
inline constexpr int kLeft = 10;
inline constexpr int kButtonGap = 8;     // from the last line's bottom to the buttons
inline constexpr int kBottomMargin = 6;  // below the buttons
inline constexpr int kButtonWidth = 50;
inline constexpr int kButtonHeight = 14;
inline constexpr int kFirstButtonX = 30;
inline constexpr int kButtonStep = 60;
inline constexpr int kLabelDrop = 2;  // a label sits a little lower than its box

constexpr size_t controls_of(const SettingsRow& r) {
  if (r.part != SettingsPart::kAdvanced) return 0;
  switch (r.control) {
    case FieldControl::kCheckBox:
      return 2;
    case FieldControl::kNumber:
    case FieldControl::kDropDown:
      return 3;
    case FieldControl::kNone:
      break;
  }
  return 0;
}

inline constexpr size_t kButtons = 3;
inline constexpr size_t kControls = [] {
  size_t n = kButtons;
  for (const SettingsRow& r : kSettingsRows) n += controls_of(r);
  return n;
}();

// Puts one row's line at out[i...]; the bottom of the line.
constexpr int place_line(const SettingsRow& r, DialogControl* out, size_t& i) {
  const int y = r.line.y;
  switch (r.control) {
    case FieldControl::kCheckBox: {
      const uint8_t skip = r.line.default_skips_tab ? kNoTabStop : 0;
      out[i++] = {r.control_id,
                  ControlKind::kCheckBox,
                  r.label,
                  {kLeft + r.line.indent, y, 160 - r.line.indent, 14}};
      out[i++] = {r.default_control_id,
                  ControlKind::kCheckBox,
                  "",
                  {200, y, 20, 14},
                  static_cast<uint8_t>(kDisabled | skip)};
      return y + 14;
    }
    case FieldControl::kNumber: {
      const bool is_signed = r.reply.form == WireForm::kBe16Signed;
      out[i++] = {r.control_id,
                  ControlKind::kEdit,
                  "",
                  {kLeft, y, 30, 12},
                  0,
                  is_signed ? EditFilter::kDigitFilter : EditFilter::kDigitsOnly};
      out[i++] = {kNoControlId, ControlKind::kLabel, r.label, {45, y + kLabelDrop, 145, 12}};
      out[i++] = {r.default_control_id, ControlKind::kEdit, "",
                  {190, y, 30, 12},     kDefaultBox,        EditFilter::kDigitsOnly};
      return y + 12;
    }
    case FieldControl::kDropDown:
      out[i++] = {r.control_id, ControlKind::kDropDownList, "", {kLeft, y, 50, 50}};
      out[i++] = {kNoControlId, ControlKind::kLabel, r.label, {65, y + kLabelDrop, 115, 12}};
      out[i++] = {r.default_control_id, ControlKind::kEdit, "", {180, y, 50, 12}, kDefaultBox};
      return y + 12;
    case FieldControl::kNone:
      break;
  }
  return 0;
}

struct Form {
  std::array<DialogControl, kControls> controls{};
  int height = 0;
};

consteval Form build() {
  Form f;
  size_t i = 0;
  int bottom = 0;
  for (const SettingsRow& r : kSettingsRows) {
    if (controls_of(r) != 0) bottom = std::max(bottom, place_line(r, f.controls.data(), i));
  }
  const int y = bottom + kButtonGap;
  constexpr std::array<std::pair<int, std::string_view>, kButtons> kRow = {
      {{kIdSave, "Save"}, {kIdDefaults, "Defaults"}, {kIdCancel, "Cancel"}}};
  for (size_t b = 0; b < kButtons; ++b) {
    const int x = kFirstButtonX + static_cast<int>(b) * kButtonStep;
    f.controls[i++] = {
        kRow[b].first, ControlKind::kButton, kRow[b].second, {x, y, kButtonWidth, kButtonHeight}};
  }
  f.height = y + kButtonHeight + kBottomMargin;
  return f;
}

inline constexpr Form kForm = build();

}  // namespace advanced_form

inline constexpr const auto& kAdvancedSettingsControls = advanced_form::kForm.controls;
inline constexpr DialogTemplate kAdvancedSettingsDialog{"Advanced Settings", advanced_form::kWidth,
                                                        advanced_form::kForm.height,
                                                        kAdvancedSettingsControls};

// ---- typing --------------------------------------------------------------------------------

// The digit filter on the peak limit box: a typed character passes when it is a digit, '-',
// '.', Enter (carriage return) or Backspace; every other typed character is dropped, control
// characters such as Ctrl+V's 0x16 included. Text pasted from the box's menu is not typed and
// is not filtered.
bool digit_filter_passes(char32_t typed);
// Whether a box with this filter lets a typed character through. Digits-only boxes take digits
// and the control characters of editing (Backspace, Ctrl+C, Ctrl+V ...); unfiltered boxes take
// everything.
bool edit_passes(EditFilter filter, char32_t typed);

// ---- conversions ---------------------------------------------------------------------------

// How much of a box the dialogs read: the room of a 10-character buffer with its terminator.
inline constexpr size_t kDialogTextRoom = 9;

// The first kDialogTextRoom characters of text (UTF-8, cut between characters).
std::string_view dialog_text(std::string_view text);
// The leading decimal integer of dialog_text(text); 0 when it does not begin with one.
long long dialog_number(std::string_view text);

// A sensitivity code as the basic dialog shows it: its percent, or "" for a code outside 7..17.
std::string sensitivity_text(int32_t code);
// The code for what a sensitivity box shows (10..119 rounded down to a multiple of ten;
// anything else, empty text included, is 100 %).
int32_t sensitivity_code_of_text(std::string_view text);

// How the advanced dialog shows a value: the decimal of its low 16 bits, signed (the peak
// limits) or unsigned.
enum class NumberForm : uint8_t { kSigned16, kUnsigned16 };
std::string number_text(int32_t value, NumberForm form);

// The entry of a drop-down row's list a value selects: the value itself when one of the row's
// choices stands for it, otherwise entry 0 (the special mode's "none").
int choice_entry(const SettingsRow& row, int32_t value);

// ---- what the controls show ----------------------------------------------------------------

// What a dialog's controls show, by control id: the check boxes' states, the edit boxes'
// texts and the lists' selected entries. Which control shows which field is the field's row
// (kSettingsRows): its control and, beside it, the control showing the sensor's default.
struct SettingsControls {
  std::map<int, bool> checks;
  std::map<int, std::string> texts;
  std::map<int, int> entries;

  // A control the record does not hold reads as unticked, empty or entry 0.
  bool& checked(int id) { return checks[id]; }
  bool checked(int id) const;
  std::string& text(int id) { return texts[id]; }
  std::string text(int id) const;
  int& entry(int id) { return entries[id]; }
  int entry(int id) const;

  bool operator==(const SettingsControls&) const = default;
};

using BasicSettingsControls = SettingsControls;
using AdvancedSettingsControls = SettingsControls;

// What a button did.
template <typename Controls>
struct DialogStep {
  Controls controls;                // what the controls show next
  bool closes = false;              // Cancel: the dialog ends with kDialogCancelled
  std::optional<int> write_code{};  // Save: the code of the write (0 when saved)
};

// Shows controls in the open dialog at once. Save calls it with the values it took (rounded or
// clamped) before it writes, so the box that reports the write stands under the values that
// were written, not under what was typed.
using ShowControls = std::function<void(const SettingsControls&)>;

// ---- the dialogs ---------------------------------------------------------------------------

// What the Basic Settings dialog shows when it opens, from the basic part of the settings.
BasicSettingsControls basic_settings_open(const SensorSettings& settings);
// A command of the Basic Settings dialog (kIdSave, kIdDefaults, kIdCancel; any other id does
// nothing) with the controls as they show now, on the session's sensor_settings. Save shows
// what it took through show, then writes through the session's stick to target, the
// SelectedSensor.
DialogStep<BasicSettingsControls> basic_settings_command(StickSession& session, int id,
                                                         const BasicSettingsControls& now,
                                                         const DeviceRecord& target,
                                                         const ShowControls& show = {});

// What the Advanced Settings dialog shows when it opens, from the advanced part of the
// settings. A special mode without a name selects "none".
AdvancedSettingsControls advanced_settings_open(const SensorSettings& settings);
// A command of the Advanced Settings dialog, as basic_settings_command. The special mode
// list's entry is 0 or 1.
DialogStep<AdvancedSettingsControls> advanced_settings_command(StickSession& session, int id,
                                                               const AdvancedSettingsControls& now,
                                                               const DeviceRecord& target,
                                                               const ShowControls& show = {});

}  // namespace qv

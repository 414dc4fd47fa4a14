// The Basic Settings and Advanced Settings dialogs without their widgets: what every control
// shows when a dialog opens, and what its buttons make of what the controls show. The widgets
// hand the controls' texts and states in and show what comes back; they hold no rule of their
// own beyond the layout tables and the typing filters below.
//
// Both dialogs work directly on the session's sensor_settings (the command that opens one has
// just read that part from the sensor into it) and keep no copy:
//
//   Save      takes the controls into the record, shows the rounded or clamped numbers and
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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/stick_session.h"
#include "platform/ui.h"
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

// Basic Settings. The picture is the 260 x 70 pixel drawing of a two-lane road with one green
// detection zone on each side of the sensor, centred in its rectangle.
// clang-format off
inline constexpr DialogControl kBasicSettingsControls[] = {
    {2002, ControlKind::kCheckBox, "Enable Left Sensor", {10, 5, 80, 14}},
    {2001, ControlKind::kCheckBox, "Enable Right Sensor", {110, 5, 80, 14}},
    {kNoControlId, ControlKind::kLabel, "Sensitivity Left (10 .. 100%)", {10, 25, 100, 14}},
    {kNoControlId, ControlKind::kLabel, "Sensitivity Right (10 .. 100%)", {110, 25, 100, 14}},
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

// Advanced Settings. The default boxes are read-only or disabled and Save never reads them.
// The peak limit box is not digits-only, because the limit is negative: the digit filter
// takes its place. The special mode list takes no free text; its entries are
// kSpecialModeNames in order, and its height includes the opened list. flag_bit0 has no
// control.
// clang-format off
inline constexpr DialogControl kAdvancedSettingsControls[] = {
    {3003, ControlKind::kCheckBox, "Switch Out", {10, 5, 160, 14}},
    {3004, ControlKind::kCheckBox, "", {200, 5, 20, 14}, kDisabled},
    {3005, ControlKind::kCheckBox, "Vibration Detection", {10, 20, 160, 14}},
    {3006, ControlKind::kCheckBox, "", {200, 20, 20, 14}, kDisabled},
    {3007, ControlKind::kCheckBox, "Volume Control", {10, 35, 160, 14}},
    {3008, ControlKind::kCheckBox, "", {200, 35, 20, 14}, kDisabled},
    {3009, ControlKind::kEdit, "", {10, 52, 30, 12}, 0, EditFilter::kDigitFilter},
    {kNoControlId, ControlKind::kLabel, "Peak Limit (-60 .. -30)", {45, 54, 145, 12}},
    {3010, ControlKind::kEdit, "", {190, 52, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {3011, ControlKind::kEdit, "", {10, 70, 30, 12}, 0, EditFilter::kDigitsOnly},
    {kNoControlId, ControlKind::kLabel, "Speed Level (0 .. 110 km/h)", {45, 72, 145, 12}},
    {3012, ControlKind::kEdit, "", {190, 70, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {3013, ControlKind::kEdit, "", {10, 88, 30, 12}, 0, EditFilter::kDigitsOnly},
    {kNoControlId, ControlKind::kLabel, "Sample Time Low Speed (0 .. 65535 ms)",
     {45, 90, 145, 12}},
    {3014, ControlKind::kEdit, "", {190, 88, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {3015, ControlKind::kEdit, "", {10, 106, 30, 12}, 0, EditFilter::kDigitsOnly},
    {kNoControlId, ControlKind::kLabel, "Sample Time High Speed (0 .. 65535 ms)",
     {45, 108, 145, 12}},
    {3016, ControlKind::kEdit, "", {190, 106, 30, 12}, kDefaultBox, EditFilter::kDigitsOnly},
    {3017, ControlKind::kDropDownList, "", {10, 124, 50, 50}},
    {kNoControlId, ControlKind::kLabel, "Special mode", {65, 126, 115, 12}},
    {3018, ControlKind::kEdit, "", {180, 124, 50, 12}, kDefaultBox},
    {3019, ControlKind::kCheckBox, "Approaching only", {20, 138, 150, 14}},
    {3020, ControlKind::kCheckBox, "", {200, 138, 20, 14}, kDisabled | kNoTabStop},
    {kIdSave, ControlKind::kButton, "Save", {30, 160, 50, 14}},
    {kIdDefaults, ControlKind::kButton, "Defaults", {90, 160, 50, 14}},
    {kIdCancel, ControlKind::kButton, "Cancel", {150, 160, 50, 14}},
};
// clang-format on
inline constexpr DialogTemplate kAdvancedSettingsDialog{"Advanced Settings", 240, 180,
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

// The entry of the special mode list a mode selects: the mode itself when it has a name,
// otherwise entry 0 ("none").
int special_mode_entry(int32_t mode);
// The name of a special mode, or "" when it has none.
std::string_view special_mode_name(int32_t mode);

// ---- what the controls show ----------------------------------------------------------------

struct BasicSettingsControls {
  bool right_enable = false;      // 2001
  bool left_enable = false;       // 2002
  std::string right_sensitivity;  // 2003, percent
  std::string left_sensitivity;   // 2004, percent
  std::string right_default;      // 2013, read-only
  std::string left_default;       // 2014, read-only

  bool operator==(const BasicSettingsControls&) const = default;
};

struct AdvancedSettingsControls {
  bool switch_out = false;                   // 3003
  bool switch_out_default = false;           // 3004, disabled
  bool vibration_detection = false;          // 3005
  bool vibration_detection_default = false;  // 3006, disabled
  bool volume_control = false;               // 3007
  bool volume_control_default = false;       // 3008, disabled
  std::string peak_limit;                    // 3009, signed
  std::string peak_limit_default;            // 3010, read-only
  std::string speed_level;                   // 3011
  std::string speed_level_default;           // 3012, read-only
  std::string sample_time_low;               // 3013
  std::string sample_time_low_default;       // 3014, read-only
  std::string sample_time_high;              // 3015
  std::string sample_time_high_default;      // 3016, read-only
  int special_mode = 0;                      // 3017: the selected entry of kSpecialModeNames
  std::string special_mode_default;          // 3018, read-only: a name or empty
  bool approaching_only = false;             // 3019
  bool approaching_only_default = false;     // 3020, disabled

  bool operator==(const AdvancedSettingsControls&) const = default;
};

// What a button did.
template <typename Controls>
struct DialogStep {
  Controls controls;                // what the controls show next
  bool closes = false;              // Cancel: the dialog ends with kDialogCancelled
  std::optional<int> write_code{};  // Save: the code of the write (0 when saved)
};

// ---- the dialogs ---------------------------------------------------------------------------

// What the Basic Settings dialog shows when it opens, from the basic part of the settings.
BasicSettingsControls basic_settings_open(const SensorSettings& settings);
// A command of the Basic Settings dialog (kIdSave, kIdDefaults, kIdCancel; any other id does
// nothing) with the controls as they show now, on the session's sensor_settings. Save writes
// through the session's stick to target, the SelectedSensor.
DialogStep<BasicSettingsControls> basic_settings_command(StickSession& session, int id,
                                                         const BasicSettingsControls& now,
                                                         const DeviceRecord& target);

// What the Advanced Settings dialog shows when it opens, from the advanced part of the
// settings. A special mode without a name selects "none".
AdvancedSettingsControls advanced_settings_open(const SensorSettings& settings);
// A command of the Advanced Settings dialog, as basic_settings_command. now.special_mode is
// the selected entry, 0 or 1.
DialogStep<AdvancedSettingsControls> advanced_settings_command(StickSession& session, int id,
                                                               const AdvancedSettingsControls& now,
                                                               const DeviceRecord& target);

}  // namespace qv

// SensorSettings: the configurator's copy of one sensor's basic and advanced settings, each
// value next to the sensor's own default, and the four exchanges that move a part between the
// configurator and the sensor through a stick. The record last read through a stick is kept
// beside it (app/stick_session.h); the exchanges take the record they work on.
//
// Every exchange is one request to one sensor (a radio request with destination) and one 0x84
// reply from it. Settings values are big-endian on the wire, unlike the rest of the link. The
// picture below is the layout at a glance; where each value sits is its row's (kSettingsRows),
// and the code reads nothing else.
//
// Requests:
//
//   read basic      0B 00
//   write basic     0C 40 flags right_sens[2] left_sens[2]        flags: b0 right, b1 left
//   read advanced   0E 00
//   write advanced  0F 40 00 flags 00 peak[2] speed[2] low[2] high[2] mode
//                   flags: b0 flag_bit0, b1 switch_out, b2 vibration, b3 volume
//                   mode:  b0..3 special_mode, b4 approaching_only
//
// Replies (offsets from body byte 0; "length" is the frame's L): 0..3 sender, 4 RSSI,
// 5 message code (request + 0x80), 6 status.
//
//   basic read, code 0x8B, L >= 17, status 0: 7 flags, 9 right, 11 right default, 13 left,
//       15 left default
//   basic write, code 0x8C, L >= 8, status 0
//   advanced read, code 0x8E, L >= 28, 6 and 7 both 0 (else 99): 8 flags, 9 default flags,
//       12 peak, 14 peak default, 16 speed, 18 speed default, 20 low, 22 low default, 24 high,
//       26 high default; with L >= 30 also 28 mode and 29 default mode (else those are 0)
//   advanced write, code 0x8F, L >= 8, 6 and 7 both 0 (else 99)
//
// A basic reply with a non-zero status does not match: a refusing sensor looks like a silent
// one (41). An advanced exchange fails at once with 99.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "link/stick.h"
#include "sensor/device_list.h"

namespace qv {

// Every value is a 32-bit signed integer; flags hold 0 or 1.
struct SensorSettings {
  // Basic part.
  int32_t right_enable = 0;
  int32_t left_enable = 0;
  int32_t right_sensitivity = 0;
  int32_t left_sensitivity = 0;
  int32_t right_sensitivity_default = 0;
  int32_t left_sensitivity_default = 0;
  // Advanced part: the current values...
  int32_t flag_bit0 = 0;
  int32_t switch_out = 0;
  int32_t vibration_detection = 0;
  int32_t volume_control = 0;
  int32_t peak_limit = 0;
  int32_t speed_level = 0;
  int32_t sample_time_low = 0;
  int32_t sample_time_high = 0;
  int32_t special_mode = 0;
  int32_t approaching_only = 0;
  // ...and the sensor's defaults for them.
  int32_t flag_bit0_default = 0;
  int32_t switch_out_default = 0;
  int32_t vibration_detection_default = 0;
  int32_t volume_control_default = 0;
  int32_t peak_limit_default = 0;
  int32_t speed_level_default = 0;
  int32_t sample_time_low_default = 0;
  int32_t sample_time_high_default = 0;
  int32_t special_mode_default = 0;
  int32_t approaching_only_default = 0;
};

inline constexpr uint8_t kRequestReadBasic = 0x0B;
inline constexpr uint8_t kRequestWriteBasic = 0x0C;
inline constexpr uint8_t kRequestReadAdvanced = 0x0E;
inline constexpr uint8_t kRequestWriteAdvanced = 0x0F;
inline constexpr uint32_t kSettingsLimitMs = 2000;

// The exchanges go through the stick, address target.address only and work on `settings`. A
// read zeroes its part first and leaves it zero unless it succeeds; a write leaves the record
// unchanged. 0; 31 (or another code of rfw_send_frame) not written; 41 no matching reply within
// 2000 ms; 99 the sensor refused an advanced exchange; 37 the port failed.
[[nodiscard]] int settings_read_basic(Stick& stick, const DeviceRecord& target,
                                      SensorSettings& settings);
[[nodiscard]] int settings_write_basic(Stick& stick, const DeviceRecord& target,
                                       SensorSettings& settings);
[[nodiscard]] int settings_read_advanced(Stick& stick, const DeviceRecord& target,
                                         SensorSettings& settings);
[[nodiscard]] int settings_write_advanced(Stick& stick, const DeviceRecord& target,
                                          SensorSettings& settings);

// Zeroes one part.
void settings_reset_basic(SensorSettings& settings);
void settings_reset_advanced(SensorSettings& settings);

// Sensitivity codes 7..17 stand for (18 - code) * 10 percent: 7 is 110 %, 17 is 10 %.
inline constexpr int32_t kSensitivityCodeMin = 7;
inline constexpr int32_t kSensitivityCodeMax = 17;
// The percent of a code, or -1 for a code outside 7..17 (it has no percent value).
int settings_sensitivity_percent(int32_t code);
// The code for a percent as the basic dialog takes it: below 10 or above 119 counts as 100,
// the rest is rounded down to a multiple of ten (45 gives 14, i.e. 40 %).
int32_t settings_sensitivity_code(long long percent);

// The special mode names by value: the choices of its drop-down.
inline constexpr auto kSpecialModeNames = std::to_array<std::string_view>({"none", "ZarizER"});

// ---- the field table ------------------------------------------------------------------
//
// Every setting is one row of kSettingsRows, and that row is all the configurator knows of it:
// the exchanges encode and decode a part by walking the rows (settings_encode, settings_decode),
// the dialogs' models and widgets take their controls from them, and the command line its
// names, ranges, printed forms and completion. A new setting is a member of SensorSettings (and
// one for its default), a row, and the simulated sensor's own idea of where it sits.

enum class SettingsPart : uint8_t { kBasic, kAdvanced };

// Where a value sits in a message. Offsets count from the reply's body byte 0 (the sender's
// address) or from the request payload's byte 0. A bit field takes `width` bits from bit
// `shift` of one byte (several fields share a flags byte, so a request is built on zeros); a
// 16-bit number is big-endian, two's complement when signed. Writing cuts a value to its width.
enum class WireForm : uint8_t { kAbsent, kBits, kBe16, kBe16Signed };

struct WireSlot {
  WireForm form = WireForm::kAbsent;
  uint8_t offset = 0;
  uint8_t shift = 0;  // kBits: the lowest bit
  uint8_t width = 0;  // kBits: how many bits
  // Replies: the value is there only when the reply's L is at least this. Older sensors end
  // their advanced reply before the mode bytes; the fields then stay 0.
  uint16_t from_length = 0;
};

constexpr WireSlot wire_bits(uint8_t offset, uint8_t shift, uint8_t width, uint16_t from = 0) {
  return {WireForm::kBits, offset, shift, width, from};
}
constexpr WireSlot wire_bit(uint8_t offset, uint8_t bit) { return wire_bits(offset, bit, 1); }
constexpr WireSlot wire_be16(uint8_t offset) { return {WireForm::kBe16, offset}; }
constexpr WireSlot wire_be16_signed(uint8_t offset) { return {WireForm::kBe16Signed, offset}; }
inline constexpr WireSlot kNotSent{};

// The control a dialog shows a field with. A check box carries the label as its caption; a
// number or drop-down list has the label beside it. The control showing the default is
// read-only or disabled.
enum class FieldControl : uint8_t { kNone, kCheckBox, kNumber, kDropDown };

// How a person reads a number: the raw value (clamped to the range when typed into a dialog),
// a sensitivity code in percent (the basic dialog's rounding, anything else is 100 %), or the
// name of its choice among the row's choices.
enum class FieldForm : uint8_t { kRaw, kPercent, kChoiceName };

inline constexpr int kNoFieldControl = 0;

// The row's line in the Advanced Settings dialog, a form of one line per field with a control:
// where the line starts (dialog units from the top), how far a check box stands in from the
// left edge, and whether the control showing the default is left out of the Tab order.
struct FormLine {
  int y = 0;
  int indent = 0;
  bool default_skips_tab = false;
};

struct SettingsRow {
  std::string_view name;
  std::string_view default_name;  // empty when the sensor has no default for it
  SettingsPart part;
  int32_t SensorSettings::*member;
  int32_t SensorSettings::*default_member;  // nullptr when default_name is empty
  WireSlot reply;                           // in the read reply
  WireSlot reply_default;                   // the default in the read reply
  WireSlot request;                         // in the write request
  int32_t min;                              // the range the dialogs and --set allow
  int32_t max;
  FieldControl control;
  int control_id;          // the editable control's id in its dialog
  int default_control_id;  // the id of the control showing the default
  std::string_view label;
  FieldForm form;
  FormLine line{};  // advanced rows with a control
  // A drop-down's entries in list order, entry i standing for value i: what both windows fill
  // its list with. Empty for every other control.
  std::span<const std::string_view> choices{};
};

inline constexpr int32_t kPeakLimitMin = -60;
inline constexpr int32_t kPeakLimitMax = -30;
inline constexpr int32_t kSpeedLevelMax = 110;
inline constexpr int32_t kSampleTimeMax = 65535;

namespace settings_rows {
using S = SensorSettings;
using enum SettingsPart;
using enum FieldControl;
using enum FieldForm;
constexpr int32_t kSensMin = kSensitivityCodeMin;
constexpr int32_t kSensMax = kSensitivityCodeMax;
constexpr uint16_t kModes = 30;  // the advanced reply's L with the mode bytes

// In part order; a part's values keep this order on the command line and in its JSON, its
// defaults follow in the same order. The offsets are those of the messages drawn at the top of
// this file.
// clang-format off
inline constexpr auto kRows = std::to_array<SettingsRow>({
    {"right_enable", "", kBasic, &S::right_enable, nullptr, wire_bit(7, 0), kNotSent, wire_bit(2, 0), 0, 1, kCheckBox, 2001, kNoFieldControl, "Enable Right Sensor", kRaw},
    {"left_enable", "", kBasic, &S::left_enable, nullptr, wire_bit(7, 1), kNotSent, wire_bit(2, 1), 0, 1, kCheckBox, 2002, kNoFieldControl, "Enable Left Sensor", kRaw},
    {"right_sensitivity", "right_sensitivity_default", kBasic, &S::right_sensitivity, &S::right_sensitivity_default, wire_be16(9), wire_be16(11), wire_be16(3), kSensMin, kSensMax, kNumber, 2003, 2013, "Sensitivity Right (10 .. 100%)", kPercent},
    {"left_sensitivity", "left_sensitivity_default", kBasic, &S::left_sensitivity, &S::left_sensitivity_default, wire_be16(13), wire_be16(15), wire_be16(5), kSensMin, kSensMax, kNumber, 2004, 2014, "Sensitivity Left (10 .. 100%)", kPercent},
    {"flag_bit0", "flag_bit0_default", kAdvanced, &S::flag_bit0, &S::flag_bit0_default, wire_bit(8, 0), wire_bit(9, 0), wire_bit(3, 0), 0, 1, kNone, kNoFieldControl, kNoFieldControl, "", kRaw},
    {"switch_out", "switch_out_default", kAdvanced, &S::switch_out, &S::switch_out_default, wire_bit(8, 1), wire_bit(9, 1), wire_bit(3, 1), 0, 1, kCheckBox, 3003, 3004, "Switch Out", kRaw, {5}},
    {"vibration_detection", "vibration_detection_default", kAdvanced, &S::vibration_detection, &S::vibration_detection_default, wire_bit(8, 2), wire_bit(9, 2), wire_bit(3, 2), 0, 1, kCheckBox, 3005, 3006, "Vibration Detection", kRaw, {20}},
    {"volume_control", "volume_control_default", kAdvanced, &S::volume_control, &S::volume_control_default, wire_bit(8, 3), wire_bit(9, 3), wire_bit(3, 3), 0, 1, kCheckBox, 3007, 3008, "Volume Control", kRaw, {35}},
    {"peak_limit", "peak_limit_default", kAdvanced, &S::peak_limit, &S::peak_limit_default, wire_be16_signed(12), wire_be16_signed(14), wire_be16_signed(5), kPeakLimitMin, kPeakLimitMax, kNumber, 3009, 3010, "Peak Limit (-60 .. -30)", kRaw, {52}},
    {"speed_level", "speed_level_default", kAdvanced, &S::speed_level, &S::speed_level_default, wire_be16(16), wire_be16(18), wire_be16(7), 0, kSpeedLevelMax, kNumber, 3011, 3012, "Speed Level (0 .. 110 km/h)", kRaw, {70}},
    {"sample_time_low", "sample_time_low_default", kAdvanced, &S::sample_time_low, &S::sample_time_low_default, wire_be16(20), wire_be16(22), wire_be16(9), 0, kSampleTimeMax, kNumber, 3013, 3014, "Sample Time Low Speed (0 .. 65535 ms)", kRaw, {88}},
    {"sample_time_high", "sample_time_high_default", kAdvanced, &S::sample_time_high, &S::sample_time_high_default, wire_be16(24), wire_be16(26), wire_be16(11), 0, kSampleTimeMax, kNumber, 3015, 3016, "Sample Time High Speed (0 .. 65535 ms)", kRaw, {106}},
    {"special_mode", "special_mode_default", kAdvanced, &S::special_mode, &S::special_mode_default, wire_bits(28, 0, 4, kModes), wire_bits(29, 0, 4, kModes), wire_bits(13, 0, 4), 0, 1, kDropDown, 3017, 3018, "Special mode", kChoiceName, {124}, kSpecialModeNames},
    {"approaching_only", "approaching_only_default", kAdvanced, &S::approaching_only, &S::approaching_only_default, wire_bits(28, 4, 1, kModes), wire_bits(29, 4, 1, kModes), wire_bit(13, 4), 0, 1, kCheckBox, 3019, 3020, "Approaching only", kRaw, {138, 10, true}},
});
// clang-format on
}  // namespace settings_rows

inline constexpr const auto& kSettingsRows = settings_rows::kRows;

// A drop-down has choices and nothing else has; its range is exactly its entries' values, so
// that every value the dialogs and --set allow has an entry and every entry can be saved.
consteval bool choices_fit_their_rows() {
  for (const SettingsRow& r : kSettingsRows) {
    const bool drop_down = r.control == FieldControl::kDropDown;
    if (drop_down != !r.choices.empty()) return false;
    if (r.form == FieldForm::kChoiceName && r.choices.empty()) return false;
    if (drop_down && (r.min != 0 || r.max != static_cast<int32_t>(r.choices.size()) - 1))
      return false;
  }
  return true;
}
static_assert(choices_fit_their_rows());

// The row whose editable control has this id in its dialog, or nullptr (a default's control,
// a label or button, an id of no dialog).
const SettingsRow* settings_row_of_control(int control_id);
// The entries of the list with this control id: its row's choices; none when no row's
// drop-down has that id.
std::span<const std::string_view> settings_choices(int control_id);
// The name of a value among its row's choices, or "" when no entry stands for it.
std::string_view settings_choice_name(const SettingsRow& row, int32_t value);

// Every value of the record, a row's value and its default each on its own: the names the
// command line takes and prints, in the order it prints them (per part: the values, then the
// defaults).
struct SettingsField {
  std::string_view name;
  SettingsPart part = SettingsPart::kBasic;
  int32_t SensorSettings::*member = nullptr;
  int32_t min = 0;  // the range the dialogs allow
  int32_t max = 0;
  bool is_default = false;  // the sensor's default: read, never written
  const SettingsRow* row = nullptr;
};

inline constexpr size_t kSettingsFieldCount = [] {
  size_t n = 0;
  for (const SettingsRow& r : kSettingsRows) n += r.default_member ? 2 : 1;
  return n;
}();

consteval std::array<SettingsField, kSettingsFieldCount> settings_fields_of_rows() {
  std::array<SettingsField, kSettingsFieldCount> out{};
  size_t i = 0;
  for (const SettingsPart part : {SettingsPart::kBasic, SettingsPart::kAdvanced}) {
    for (const SettingsRow& r : kSettingsRows) {
      if (r.part == part) out[i++] = {r.name, part, r.member, r.min, r.max, false, &r};
    }
    for (const SettingsRow& r : kSettingsRows) {
      if (r.part == part && r.default_member) {
        out[i++] = {r.default_name, part, r.default_member, r.min, r.max, true, &r};
      }
    }
  }
  return out;
}

inline constexpr std::array<SettingsField, kSettingsFieldCount> kSettingsFields =
    settings_fields_of_rows();

// The read reply's values of one part, body from byte 0 with L = length, into `settings`: every
// row's value and default. A value the reply is too short for (see from_length) is left alone;
// the exchanges zero the part first. Nothing is read past the reply's end.
void settings_decode(SettingsPart part, const uint8_t* body, uint16_t length,
                     SensorSettings& settings);
// The write request's values of one part into payload, which the caller has headed with the
// request code and write marker (bytes 0 and 1); every other byte no row names is 0. Returns
// the payload's length.
uint16_t settings_encode(SettingsPart part, const SensorSettings& settings, uint8_t* payload);

// The field of that name, or nullptr.
const SettingsField* settings_find_field(std::string_view name);
// value clamped to the field's range, as the advanced dialog does with what the user typed.
int32_t settings_clamp(const SettingsField& field, long long value);

// Results of settings_set_field and settings_assign.
inline constexpr int kFieldOk = 0;
inline constexpr int kFieldUnknown = 1;     // no field of that name
inline constexpr int kFieldReadOnly = 2;    // a default: the sensor's, never written
inline constexpr int kFieldOutOfRange = 3;  // outside the range the dialogs allow
inline constexpr int kFieldNotNumber = 4;   // no '=', or no whole decimal number after it

// Sets a writable field after the range check; nothing changes on failure. *part_out (when
// given) receives the field's part, so the caller knows which part to write back.
[[nodiscard]] int settings_set_field(SensorSettings& settings, std::string_view name,
                                     long long value, SettingsPart* part_out = nullptr);
// The same for the text "FIELD=VALUE" (VALUE decimal, optionally signed, nothing around it).
[[nodiscard]] int settings_assign(SensorSettings& settings, std::string_view assignment,
                                  SettingsPart* part_out = nullptr);

}  // namespace qv

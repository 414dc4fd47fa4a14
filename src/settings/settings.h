// SensorSettings: the configurator's copy of one sensor's basic and advanced settings, each
// value next to the sensor's own default, and the four exchanges that move a part between the
// configurator and the sensor through a stick. The record last read through a stick is kept
// beside it (app/stick_session.h); the exchanges take the record they work on.
//
// Every exchange is one request to one sensor (a radio request with destination) and one 0x84
// reply from it. Settings values are big-endian on the wire, unlike the rest of the link.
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
int settings_read_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings);
int settings_write_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings);
int settings_read_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings);
int settings_write_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings);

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

// The special mode names by value.
inline constexpr std::array<std::string_view, 2> kSpecialModeNames = {"none", "ZarizER"};

// The record's fields, for the command line and the dialogs.
enum class SettingsPart : uint8_t { kBasic, kAdvanced };

struct SettingsField {
  std::string_view name;
  SettingsPart part;
  int32_t SensorSettings::*member;
  int32_t min;  // the range the dialogs allow
  int32_t max;
  bool is_default;  // the sensor's default: read, never written
};

inline constexpr int32_t kPeakLimitMin = -60;
inline constexpr int32_t kPeakLimitMax = -30;
inline constexpr int32_t kSpeedLevelMax = 110;
inline constexpr int32_t kSampleTimeMax = 65535;

inline constexpr std::array<SettingsField, 26> kSettingsFields = {{
    {"right_enable", SettingsPart::kBasic, &SensorSettings::right_enable, 0, 1, false},
    {"left_enable", SettingsPart::kBasic, &SensorSettings::left_enable, 0, 1, false},
    {"right_sensitivity", SettingsPart::kBasic, &SensorSettings::right_sensitivity, kSensitivityCodeMin, kSensitivityCodeMax, false},
    {"left_sensitivity", SettingsPart::kBasic, &SensorSettings::left_sensitivity, kSensitivityCodeMin, kSensitivityCodeMax, false},
    {"right_sensitivity_default", SettingsPart::kBasic, &SensorSettings::right_sensitivity_default, kSensitivityCodeMin, kSensitivityCodeMax, true},
    {"left_sensitivity_default", SettingsPart::kBasic, &SensorSettings::left_sensitivity_default, kSensitivityCodeMin, kSensitivityCodeMax, true},
    {"flag_bit0", SettingsPart::kAdvanced, &SensorSettings::flag_bit0, 0, 1, false},
    {"switch_out", SettingsPart::kAdvanced, &SensorSettings::switch_out, 0, 1, false},
    {"vibration_detection", SettingsPart::kAdvanced, &SensorSettings::vibration_detection, 0, 1, false},
    {"volume_control", SettingsPart::kAdvanced, &SensorSettings::volume_control, 0, 1, false},
    {"peak_limit", SettingsPart::kAdvanced, &SensorSettings::peak_limit, kPeakLimitMin, kPeakLimitMax, false},
    {"speed_level", SettingsPart::kAdvanced, &SensorSettings::speed_level, 0, kSpeedLevelMax, false},
    {"sample_time_low", SettingsPart::kAdvanced, &SensorSettings::sample_time_low, 0, kSampleTimeMax, false},
    {"sample_time_high", SettingsPart::kAdvanced, &SensorSettings::sample_time_high, 0, kSampleTimeMax, false},
    {"special_mode", SettingsPart::kAdvanced, &SensorSettings::special_mode, 0, 1, false},
    {"approaching_only", SettingsPart::kAdvanced, &SensorSettings::approaching_only, 0, 1, false},
    {"flag_bit0_default", SettingsPart::kAdvanced, &SensorSettings::flag_bit0_default, 0, 1, true},
    {"switch_out_default", SettingsPart::kAdvanced, &SensorSettings::switch_out_default, 0, 1, true},
    {"vibration_detection_default", SettingsPart::kAdvanced, &SensorSettings::vibration_detection_default, 0, 1, true},
    {"volume_control_default", SettingsPart::kAdvanced, &SensorSettings::volume_control_default, 0, 1, true},
    {"peak_limit_default", SettingsPart::kAdvanced, &SensorSettings::peak_limit_default, kPeakLimitMin, kPeakLimitMax, true},
    {"speed_level_default", SettingsPart::kAdvanced, &SensorSettings::speed_level_default, 0, kSpeedLevelMax, true},
    {"sample_time_low_default", SettingsPart::kAdvanced, &SensorSettings::sample_time_low_default, 0, kSampleTimeMax, true},
    {"sample_time_high_default", SettingsPart::kAdvanced, &SensorSettings::sample_time_high_default, 0, kSampleTimeMax, true},
    {"special_mode_default", SettingsPart::kAdvanced, &SensorSettings::special_mode_default, 0, 1, true},
    {"approaching_only_default", SettingsPart::kAdvanced, &SensorSettings::approaching_only_default, 0, 1, true},
}};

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
int settings_set_field(SensorSettings& settings, std::string_view name, long long value,
                       SettingsPart* part_out = nullptr);
// The same for the text "FIELD=VALUE" (VALUE decimal, optionally signed, nothing around it).
int settings_assign(SensorSettings& settings, std::string_view assignment,
                    SettingsPart* part_out = nullptr);

}  // namespace qv

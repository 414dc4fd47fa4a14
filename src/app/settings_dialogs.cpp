#include "app/settings_dialogs.h"

#include <algorithm>

#include "app/operations.h"

namespace qv {

namespace {

constexpr char32_t kEnter = U'\r';
constexpr char32_t kBackspace = U'\b';
constexpr char32_t kFirstPrintable = U' ';

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// A name that is not in the table does not compile: at() past the end is no constant.
consteval const SettingsField* field_named(std::string_view name) {
  size_t i = 0;
  while (i < kSettingsFields.size() && kSettingsFields[i].name != name) ++i;
  return &kSettingsFields.at(i);
}

using Basic = BasicSettingsControls;
using Advanced = AdvancedSettingsControls;
using S = SensorSettings;

// The advanced dialog's check boxes: the editable one, the greyed one beside it showing the
// default, and the record's fields behind them.
struct CheckPair {
  bool Advanced::*box;
  bool Advanced::*default_box;
  int32_t S::*value;
  int32_t S::*default_value;
};

constexpr CheckPair kChecks[] = {
    {&Advanced::switch_out, &Advanced::switch_out_default, &S::switch_out, &S::switch_out_default},
    {&Advanced::vibration_detection, &Advanced::vibration_detection_default,
     &S::vibration_detection, &S::vibration_detection_default},
    {&Advanced::volume_control, &Advanced::volume_control_default, &S::volume_control,
     &S::volume_control_default},
    {&Advanced::approaching_only, &Advanced::approaching_only_default, &S::approaching_only,
     &S::approaching_only_default},
};

// The advanced dialog's number boxes; Save clamps to the field's range.
struct NumberPair {
  std::string Advanced::*box;
  std::string Advanced::*default_box;
  const SettingsField* field;
  const SettingsField* default_field;
  NumberForm form;
};

constexpr NumberPair kNumbers[] = {
    {&Advanced::peak_limit, &Advanced::peak_limit_default, field_named("peak_limit"),
     field_named("peak_limit_default"), NumberForm::kSigned16},
    {&Advanced::speed_level, &Advanced::speed_level_default, field_named("speed_level"),
     field_named("speed_level_default"), NumberForm::kUnsigned16},
    {&Advanced::sample_time_low, &Advanced::sample_time_low_default, field_named("sample_time_low"),
     field_named("sample_time_low_default"), NumberForm::kUnsigned16},
    {&Advanced::sample_time_high, &Advanced::sample_time_high_default,
     field_named("sample_time_high"), field_named("sample_time_high_default"),
     NumberForm::kUnsigned16},
};

// ---- basic ----

Basic basic_defaults(Basic c) {
  c.right_enable = true;
  c.left_enable = true;
  c.right_sensitivity = dialog_text(c.right_default);
  c.left_sensitivity = dialog_text(c.left_default);
  return c;
}

// Takes one sensitivity box into the record; the box then shows the rounded value.
void take_sensitivity(std::string& box, int32_t& code) {
  code = sensitivity_code_of_text(box);
  box = sensitivity_text(code);
}

DialogStep<Basic> basic_save(StickSession& session, Basic c, const DeviceRecord& target) {
  S& s = session.sensor_settings;
  s.right_enable = c.right_enable ? 1 : 0;
  s.left_enable = c.left_enable ? 1 : 0;
  take_sensitivity(c.right_sensitivity, s.right_sensitivity);
  take_sensitivity(c.left_sensitivity, s.left_sensitivity);
  const int rc = command_save_settings(session, target, SettingsPart::kBasic);
  return {std::move(c), false, rc};
}

// ---- advanced ----

Advanced advanced_defaults(S& s, Advanced c) {
  s.flag_bit0 = s.flag_bit0_default;
  for (const CheckPair& p : kChecks) c.*p.box = c.*p.default_box;
  for (const NumberPair& n : kNumbers) c.*n.box = dialog_text(c.*n.default_box);
  c.special_mode = special_mode_entry(s.special_mode_default);
  return c;
}

DialogStep<Advanced> advanced_save(StickSession& session, Advanced c, const DeviceRecord& target) {
  S& s = session.sensor_settings;
  for (const CheckPair& p : kChecks) s.*p.value = c.*p.box ? 1 : 0;
  for (const NumberPair& n : kNumbers) {
    const int32_t value = settings_clamp(*n.field, dialog_number(c.*n.box));
    s.*n.field->member = value;
    c.*n.box = number_text(value, n.form);
  }
  s.special_mode = c.special_mode;
  const int rc = command_save_settings(session, target, SettingsPart::kAdvanced);
  return {std::move(c), false, rc};
}

}  // namespace

bool digit_filter_passes(char32_t typed) {
  return is_digit(typed) || typed == U'-' || typed == U'.' || typed == kEnter ||
         typed == kBackspace;
}

bool edit_passes(EditFilter filter, char32_t typed) {
  switch (filter) {
    case EditFilter::kDigitsOnly:
      return is_digit(typed) || typed < kFirstPrintable;
    case EditFilter::kDigitFilter:
      return digit_filter_passes(typed);
    case EditFilter::kNone:
      break;
  }
  return true;
}

std::string_view dialog_text(std::string_view text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (starts_character(text[i]) && characters++ == kDialogTextRoom) return text.substr(0, i);
  }
  return text;
}

long long dialog_number(std::string_view text) {
  text = dialog_text(text);
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;  // at most nine digits: no overflow
  for (; i < text.size() && is_digit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::string sensitivity_text(int32_t code) {
  const int percent = settings_sensitivity_percent(code);
  return percent < 0 ? std::string() : std::to_string(percent);
}

int32_t sensitivity_code_of_text(std::string_view text) {
  return settings_sensitivity_code(dialog_number(text));
}

std::string number_text(int32_t value, NumberForm form) {
  const auto low = static_cast<uint16_t>(value);
  return form == NumberForm::kSigned16 ? std::to_string(static_cast<int16_t>(low))
                                       : std::to_string(low);
}

int special_mode_entry(int32_t mode) {
  return mode >= 0 && static_cast<size_t>(mode) < kSpecialModeNames.size() ? mode : 0;
}

std::string_view special_mode_name(int32_t mode) {
  return mode >= 0 && static_cast<size_t>(mode) < kSpecialModeNames.size()
             ? kSpecialModeNames[static_cast<size_t>(mode)]
             : std::string_view();
}

BasicSettingsControls basic_settings_open(const S& s) {
  Basic c;
  c.right_enable = s.right_enable != 0;
  c.left_enable = s.left_enable != 0;
  c.right_sensitivity = sensitivity_text(s.right_sensitivity);
  c.left_sensitivity = sensitivity_text(s.left_sensitivity);
  c.right_default = sensitivity_text(s.right_sensitivity_default);
  c.left_default = sensitivity_text(s.left_sensitivity_default);
  return c;
}

DialogStep<BasicSettingsControls> basic_settings_command(StickSession& session, int id,
                                                         const BasicSettingsControls& now,
                                                         const DeviceRecord& target) {
  switch (id) {
    case kIdSave:
      return basic_save(session, now, target);
    case kIdDefaults:
      return {basic_defaults(now)};
    case kIdCancel:
      return {now, true};
    default:
      return {now};
  }
}

AdvancedSettingsControls advanced_settings_open(const S& s) {
  Advanced c;
  for (const CheckPair& p : kChecks) {
    c.*p.box = s.*p.value != 0;
    c.*p.default_box = s.*p.default_value != 0;
  }
  for (const NumberPair& n : kNumbers) {
    c.*n.box = number_text(s.*n.field->member, n.form);
    c.*n.default_box = number_text(s.*n.default_field->member, n.form);
  }
  c.special_mode = special_mode_entry(s.special_mode);
  c.special_mode_default = special_mode_name(s.special_mode_default);
  return c;
}

DialogStep<AdvancedSettingsControls> advanced_settings_command(StickSession& session, int id,
                                                               const AdvancedSettingsControls& now,
                                                               const DeviceRecord& target) {
  switch (id) {
    case kIdSave:
      return advanced_save(session, now, target);
    case kIdDefaults:
      return {advanced_defaults(session.sensor_settings, now)};
    case kIdCancel:
      return {now, true};
    default:
      return {now};
  }
}

}  // namespace qv

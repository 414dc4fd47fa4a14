#include "app/settings_dialogs.h"

#include <algorithm>

#include "app/operations.h"

namespace qv {

namespace {

constexpr char32_t kEnter = U'\r';
constexpr char32_t kBackspace = U'\b';
constexpr char32_t kFirstPrintable = U' ';

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return,
// without asking the locale.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// In UTF-8 a continuation byte has the bits 10xxxxxx; a byte of any other shape begins a
// character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

using S = SensorSettings;

// Leaves out rows without a control, so Save does not touch their fields and what Defaults put
// there stays.
bool in_part(const SettingsRow& r, SettingsPart part) {
  return r.part == part && r.control != FieldControl::kNone;
}

// The sign comes from how the field travels in the sensor's reply, so the box reads the 16 bits
// the same way as the wire does.
NumberForm number_form_of(const SettingsRow& r) {
  return r.reply.form == WireForm::kBe16Signed ? NumberForm::kSigned16 : NumberForm::kUnsigned16;
}

// A number as its box shows it: a sensitivity in percent, anything else as its 16 bits.
std::string shown_number(const SettingsRow& r, int32_t value) {
  return r.form == FieldForm::kPercent ? sensitivity_text(value)
                                       : number_text(value, number_form_of(r));
}

// What a row's controls show from the record.
void show_row(const SettingsRow& r, const S& s, SettingsControls& c) {
  const bool has_default = r.default_control_id != kNoFieldControl;
  switch (r.control) {
    case FieldControl::kCheckBox:
      c.checked(r.control_id) = s.*r.member != 0;
      if (has_default) c.checked(r.default_control_id) = s.*r.default_member != 0;
      break;
    case FieldControl::kNumber:
      c.text(r.control_id) = shown_number(r, s.*r.member);
      if (has_default) c.text(r.default_control_id) = shown_number(r, s.*r.default_member);
      break;
    case FieldControl::kDropDown:
      c.entry(r.control_id) = choice_entry(r, s.*r.member);
      if (has_default)
        c.text(r.default_control_id) = std::string(settings_choice_name(r, s.*r.default_member));
      break;
    case FieldControl::kNone:
      break;
  }
}

// Defaults for one row: the editable control takes what the default's control shows. A check
// box without a default is ticked. A field without a control takes its default in the record
// at once (flag_bit0): no control holds it until Save.
void default_row(const SettingsRow& r, S& s, SettingsControls& c) {
  const bool has_default = r.default_control_id != kNoFieldControl;
  switch (r.control) {
    case FieldControl::kCheckBox:
      c.checked(r.control_id) = has_default ? c.checked(r.default_control_id) : true;
      break;
    case FieldControl::kNumber:
      c.text(r.control_id) = std::string(dialog_text(c.text(r.default_control_id)));
      break;
    case FieldControl::kDropDown:
      c.entry(r.control_id) = choice_entry(r, s.*r.default_member);
      break;
    case FieldControl::kNone:
      if (r.default_member) s.*r.member = s.*r.default_member;
      break;
  }
}

// Save for one row: the control into the record; a number box then shows what was taken,
// rounded (percent) or clamped to the row's range.
void take_row(const SettingsRow& r, S& s, SettingsControls& c) {
  switch (r.control) {
    case FieldControl::kCheckBox:
      s.*r.member = c.checked(r.control_id) ? 1 : 0;
      break;
    case FieldControl::kNumber: {
      // A reference into the map: the typed text is read through it and then replaced by the value
      // that was stored.
      std::string& box = c.text(r.control_id);
      // With "85" in a percent box the stored code stands for 80 %, and the box then shows 80. In
      // a plain row with the range 0 to 500, "900" is stored and shown as 500. Clamping happens in
      // long long, before the value is narrowed to the field's type.
      s.*r.member =
          r.form == FieldForm::kPercent
              ? sensitivity_code_of_text(box)
              : static_cast<int32_t>(std::clamp<long long>(dialog_number(box), r.min, r.max));
      box = shown_number(r, s.*r.member);
      break;
    }
    case FieldControl::kDropDown:
      // The entry number is stored as the mode itself, which works because the list's entries
      // follow the order of kSpecialModeNames.
      s.*r.member = c.entry(r.control_id);
      break;
    case FieldControl::kNone:
      break;
  }
}

SettingsControls open_part(SettingsPart part, const S& s) {
  SettingsControls c;
  for (const SettingsRow& r : kSettingsRows) {
    if (r.part == part) show_row(r, s, c);
  }
  return c;
}

SettingsControls defaults_of(SettingsPart part, S& s, SettingsControls c) {
  for (const SettingsRow& r : kSettingsRows) {
    if (r.part == part) default_row(r, s, c);
  }
  return c;
}

DialogStep<SettingsControls> save(StickSession& session, SettingsPart part, SettingsControls c,
                                  const DeviceRecord& target, const ShowControls& show) {
  for (const SettingsRow& r : kSettingsRows) {
    if (in_part(r, part)) take_row(r, session.sensor_settings, c);
  }
  if (show) show(c);
  const int rc = command_save_settings(session, target, part);
  return {std::move(c), false, rc};
}

DialogStep<SettingsControls> command(StickSession& session, SettingsPart part, int id,
                                     const SettingsControls& now, const DeviceRecord& target,
                                     const ShowControls& show) {
  switch (id) {
    case kIdSave:
      return save(session, part, now, target, show);
    case kIdDefaults:
      return {defaults_of(part, session.sensor_settings, now)};
    case kIdCancel:
      return {now, true};
    default:
      return {now};
  }
}

}  // namespace

bool digit_filter_passes(char32_t typed) {
  return is_digit(typed) || typed == U'-' || typed == U'.' || typed == kEnter ||
         typed == kBackspace;
}

bool edit_passes(EditFilter filter, char32_t typed) {
  switch (filter) {
    case EditFilter::kDigitsOnly:
      // Everything below the space is a control character, so editing keys pass while letters,
      // signs and the decimal point do not.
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
    // The counter goes up only on a byte that begins a character. The tenth such byte ends the
    // view just before it, so a multi-byte character is kept or dropped whole.
    if (starts_character(text[i]) && characters++ == kDialogTextRoom) return text.substr(0, i);
  }
  return text;
}

// Spaces and the sign use up part of the nine characters: three spaces followed by "-1234567" give
// -12345. Reading stops at the first character that is not a digit, so "12.7" gives 12 and "-"
// alone gives 0.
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
  // A negative percent marks a code that has none, and the box is then left empty.
  return percent < 0 ? std::string() : std::to_string(percent);
}

int32_t sensitivity_code_of_text(std::string_view text) {
  return settings_sensitivity_code(dialog_number(text));
}

std::string number_text(int32_t value, NumberForm form) {
  // Keeping the low 16 bits makes the two forms views of the same pattern: -10 shows as "-10" when
  // signed and as "65526" when unsigned.
  const auto low = static_cast<uint16_t>(value);
  return form == NumberForm::kSigned16 ? std::to_string(static_cast<int16_t>(low))
                                       : std::to_string(low);
}

int choice_entry(const SettingsRow& row, int32_t value) {
  return settings_choice_name(row, value).empty() ? 0 : value;
}

// The const readers use find, so a missing id leaves the maps unchanged. The non-const overloads
// insert an entry, and that alone can make two otherwise equal sets compare unequal.
bool SettingsControls::checked(int id) const {
  const auto it = checks.find(id);
  return it != checks.end() && it->second;
}

std::string SettingsControls::text(int id) const {
  const auto it = texts.find(id);
  return it == texts.end() ? std::string() : it->second;
}

int SettingsControls::entry(int id) const {
  const auto it = entries.find(id);
  return it == entries.end() ? 0 : it->second;
}

BasicSettingsControls basic_settings_open(const S& settings) {
  return open_part(SettingsPart::kBasic, settings);
}

DialogStep<BasicSettingsControls> basic_settings_command(StickSession& session, int id,
                                                         const BasicSettingsControls& now,
                                                         const DeviceRecord& target,
                                                         const ShowControls& show) {
  return command(session, SettingsPart::kBasic, id, now, target, show);
}

AdvancedSettingsControls advanced_settings_open(const S& settings) {
  return open_part(SettingsPart::kAdvanced, settings);
}

DialogStep<AdvancedSettingsControls> advanced_settings_command(StickSession& session, int id,
                                                               const AdvancedSettingsControls& now,
                                                               const DeviceRecord& target,
                                                               const ShowControls& show) {
  return command(session, SettingsPart::kAdvanced, id, now, target, show);
}

}  // namespace qv

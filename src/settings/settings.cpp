#include "settings/settings.h"

#include <algorithm>
#include <charconv>

#include "link/frame.h"
#include "link/receive.h"
#include "platform/byte_order.h"
#include "sensor/command.h"

namespace qv {

namespace {

constexpr uint8_t kWriteMarker = 0x40;

// Reply body offsets.
constexpr size_t kMessage = 5;
constexpr size_t kStatus = 6;
constexpr size_t kStatus2 = 7;  // advanced replies: a second status byte

// Does no length check of its own; take_slot makes it first. A bit field is shifted down, then
// masked: a byte 0x12 gives 2 for shift 0, width 4 and 1 for shift 4, width 1.
int32_t load_slot(const WireSlot& w, const uint8_t* message) {
  const uint8_t* p = message + w.offset;
  switch (w.form) {
    case WireForm::kBits:
      return (p[0] >> w.shift) & ((1 << w.width) - 1);
    case WireForm::kBe16:
      return load_be16(p);
    case WireForm::kBe16Signed:
      // The narrowing restores the sign: bytes FF C4 load as 65476 and become -60.
      return static_cast<int16_t>(load_be16(p));
    case WireForm::kAbsent:
      break;
  }
  return 0;
}

void store_slot(const WireSlot& w, int32_t value, uint8_t* message) {
  uint8_t* p = message + w.offset;
  switch (w.form) {
    case WireForm::kBits: {
      const auto mask = static_cast<uint32_t>((1 << w.width) - 1);
      // OR keeps the neighbouring fields of a shared byte, so the byte must start at zero. The
      // mask stops a too large value from spilling over: 2 in a one-bit field stores 0.
      p[0] = static_cast<uint8_t>(p[0] | ((static_cast<uint32_t>(value) & mask) << w.shift));
      break;
    }
    case WireForm::kBe16:
    case WireForm::kBe16Signed:
      // Negative values (the peak limit) go out as their 16-bit two's complement.
      store_be16(p, static_cast<uint32_t>(value));
      break;
    case WireForm::kAbsent:
      break;
  }
}

// One past the slot's last byte. An absent slot gives 0, which leaves the maximum in
// settings_encode unaffected.
size_t slot_end(const WireSlot& w) {
  switch (w.form) {
    case WireForm::kBits:
      return w.offset + 1u;
    case WireForm::kBe16:
    case WireForm::kBe16Signed:
      return w.offset + 2u;
    case WireForm::kAbsent:
      break;
  }
  return 0;
}

// A value is taken only from a reply long enough to hold it (and its from_length).
void take_slot(const WireSlot& w, const uint8_t* body, uint16_t length, int32_t& value) {
  // The two length tests differ for the mode bytes: special_mode ends at 29 but asks for 30, so a
  // reply of 29 bytes leaves it alone.
  if (w.form != WireForm::kAbsent && length >= w.from_length && length >= slot_end(w)) {
    value = load_slot(w, body);
  }
}

struct Exchange {
  uint8_t message;      // the reply's message code
  uint16_t min_length;  // the reply's L, at least
  bool advanced;        // refusals fail the exchange (99) instead of not matching
  bool reads;           // takes the reply's values into its part
  SettingsPart part;
};

// Sends the request and waits for the matching reply. Every frame of a read is looked at: an
// advanced refusal wins over an accepted reply in the same read.
int run_exchange(Stick& stick, const DeviceRecord& target, const uint8_t* payload, uint16_t length,
                 const Exchange& ex, SensorSettings& settings) {
  if (const int rc = rfw_send_frame(stick, &target.address, payload, length)) return rc;
  const auto& f = stick.link_context.rx_frame;
  return rfw_receive(stick, sensor_ack_rules(stick, kSettingsLimitMs, kNoAck),
                     [&](uint16_t plen) -> std::optional<int> {
                       const uint8_t* body = &f[kRxBody];
                       const auto body_length = static_cast<uint16_t>(plen - kPlenOverBody);
                       // The length is tested before the body is looked into, and min_length is at
                       // least 8 in every Exchange, which covers both status bytes.
                       if (f[kRxType] != kTypeRadio || body_length < ex.min_length ||
                           body[kMessage] != ex.message || load_le32(body) != target.address) {
                         return std::nullopt;
                       }
                       if (ex.advanced) {
                         if (body[kStatus] != 0 || body[kStatus2] != 0) return kAdvancedError;
                       } else if (body[kStatus] != 0) {
                         return std::nullopt;  // a refusing basic reply does not match
                       }
                       // body points into the stick's receive frame, so the values are copied out
                       // here, before another frame can take its place.
                       if (ex.reads) settings_decode(ex.part, body, body_length, settings);
                       return kOk;
                     });
}

// 17 is the end of the last basic value, the left default at 15 and 16.
constexpr Exchange kReadBasic{answer_code_of(kRequestReadBasic), 17, false, true,
                              SettingsPart::kBasic};
constexpr Exchange kWriteBasic{answer_code_of(kRequestWriteBasic), 8, false, false,
                               SettingsPart::kBasic};
// 28 is the end of the high default at 26 and 27; the mode bytes behind it are optional.
constexpr Exchange kReadAdvanced{answer_code_of(kRequestReadAdvanced), 28, true, true,
                                 SettingsPart::kAdvanced};
constexpr Exchange kWriteAdvanced{answer_code_of(kRequestWriteAdvanced), 8, true, false,
                                  SettingsPart::kAdvanced};

uint8_t* payload_area(Stick& stick) { return stick.tx_buffer.data() + kPayloadOffset; }

// The record's values are not range-checked here. `settings` stays unchanged because the write
// exchanges have `reads` false.
int write_part(Stick& stick, const DeviceRecord& target, uint8_t request, const Exchange& ex,
               SensorSettings& settings) {
  uint8_t* p = payload_area(stick);
  p[0] = request;
  p[1] = kWriteMarker;
  const uint16_t length = settings_encode(ex.part, settings, p);
  return run_exchange(stick, target, p, length, ex, settings);
}

// Walks the fields rather than the rows, so the defaults are cleared along with the values.
void reset_part(SettingsPart part, SensorSettings& s) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == part) s.*f.member = 0;
  }
}

// The part is zeroed before the read and again when it fails: a refusal that follows an accepted
// reply in the same read must not leave half a record.
int read_part(Stick& stick, const DeviceRecord& target, uint8_t request, const Exchange& ex,
              SensorSettings& settings) {
  reset_part(ex.part, settings);
  uint8_t* p = payload_area(stick);
  p[0] = request;
  p[1] = 0x00;
  const int rc = run_exchange(stick, target, p, 2, ex, settings);
  if (rc != kOk) reset_part(ex.part, settings);
  return rc;
}

}  // namespace

void settings_reset_basic(SensorSettings& s) { reset_part(SettingsPart::kBasic, s); }
void settings_reset_advanced(SensorSettings& s) { reset_part(SettingsPart::kAdvanced, s); }

int settings_read_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  return read_part(stick, target, kRequestReadBasic, kReadBasic, settings);
}

int settings_write_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  return write_part(stick, target, kRequestWriteBasic, kWriteBasic, settings);
}

int settings_read_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  return read_part(stick, target, kRequestReadAdvanced, kReadAdvanced, settings);
}

int settings_write_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  return write_part(stick, target, kRequestWriteAdvanced, kWriteAdvanced, settings);
}

int settings_sensitivity_percent(int32_t code) {
  if (code < kSensitivityCodeMin || code > kSensitivityCodeMax) return -1;
  return (18 - code) * 10;
}

int32_t settings_sensitivity_code(long long percent) {
  // The upper bound is 119, not 110, because the division drops the units: 119 / 10 is 11, which
  // gives 7, still the lowest valid code.
  if (percent < 10 || percent > 119) percent = 100;
  return static_cast<int32_t>(18 - percent / 10);
}

void settings_decode(SettingsPart part, const uint8_t* body, uint16_t length,
                     SensorSettings& settings) {
  for (const SettingsRow& r : kSettingsRows) {
    if (r.part != part) continue;
    take_slot(r.reply, body, length, settings.*r.member);
    // The test is needed even though such a row's slot is absent: the member reference is formed
    // before take_slot can look at the slot.
    if (r.default_member) take_slot(r.reply_default, body, length, settings.*r.default_member);
  }
}

// The first pass finds the length from the furthest slot: 7 for basic (left sensitivity at 5 and
// 6), 14 for advanced (mode at 13).
uint16_t settings_encode(SettingsPart part, const SensorSettings& settings, uint8_t* payload) {
  constexpr size_t kHeader = 2;  // request code and write marker
  size_t length = kHeader;
  for (const SettingsRow& r : kSettingsRows) {
    if (r.part == part) length = std::max(length, slot_end(r.request));
  }
  // Clears what an earlier request may have left in the buffer, since store_slot only adds bits.
  std::fill(payload + kHeader, payload + length, uint8_t{0});
  for (const SettingsRow& r : kSettingsRows) {
    if (r.part == part) store_slot(r.request, settings.*r.member, payload);
  }
  return static_cast<uint16_t>(length);
}

const SettingsRow* settings_row_of_control(int control_id) {
  if (control_id == kNoFieldControl) return nullptr;
  const auto it = std::find_if(kSettingsRows.begin(), kSettingsRows.end(),
                               [&](const SettingsRow& r) { return r.control_id == control_id; });
  return it == kSettingsRows.end() ? nullptr : &*it;
}

std::span<const std::string_view> settings_choices(int control_id) {
  const SettingsRow* row = settings_row_of_control(control_id);
  return row ? row->choices : std::span<const std::string_view>();
}

std::string_view settings_choice_name(const SettingsRow& row, int32_t value) {
  return value >= 0 && static_cast<size_t>(value) < row.choices.size()
             ? row.choices[static_cast<size_t>(value)]
             : std::string_view();
}

// The match is exact and case-sensitive. The pointer leads into a constant table, so it stays
// valid.
const SettingsField* settings_find_field(std::string_view name) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Compares at full width before narrowing, so 5000000000 becomes the field's maximum instead of a
// wrapped number.
int32_t settings_clamp(const SettingsField& field, long long value) {
  if (value < field.min) return field.min;
  if (value > field.max) return field.max;
  return static_cast<int32_t>(value);
}

// The checks run in a fixed order: a default given an out-of-range value reports kFieldReadOnly.
// part_out is written only on success.
int settings_set_field(SensorSettings& settings, std::string_view name, long long value,
                       SettingsPart* part_out) {
  const SettingsField* f = settings_find_field(name);
  if (!f) return kFieldUnknown;
  if (f->is_default) return kFieldReadOnly;
  if (value < f->min || value > f->max) return kFieldOutOfRange;
  settings.*f->member = static_cast<int32_t>(value);
  if (part_out) *part_out = f->part;
  return kFieldOk;
}

int settings_assign(SensorSettings& settings, std::string_view assignment, SettingsPart* part_out) {
  const size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return kFieldNotNumber;
  const std::string_view name = assignment.substr(0, eq);
  std::string_view text = assignment.substr(eq + 1);
  // from_chars takes no leading plus, so one is dropped. "+-5" keeps its plus and fails, instead
  // of passing as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text: "80x" stops after 80 and is refused, as is a number too
  // large for long long.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    // A bad name is the more useful message when both are wrong.
    return settings_find_field(name) ? kFieldNotNumber : kFieldUnknown;
  }
  return settings_set_field(settings, name, value, part_out);
}

}  // namespace qv

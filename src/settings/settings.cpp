#include "settings/settings.h"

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

constexpr size_t kBasicFlags = 7;
constexpr size_t kBasicRight = 9;
constexpr size_t kBasicRightDefault = 11;
constexpr size_t kBasicLeft = 13;
constexpr size_t kBasicLeftDefault = 15;

constexpr size_t kAdvFlags = 8;
constexpr size_t kAdvFlagsDefault = 9;
constexpr size_t kAdvPeak = 12;
constexpr size_t kAdvPeakDefault = 14;
constexpr size_t kAdvSpeed = 16;
constexpr size_t kAdvSpeedDefault = 18;
constexpr size_t kAdvLow = 20;
constexpr size_t kAdvLowDefault = 22;
constexpr size_t kAdvHigh = 24;
constexpr size_t kAdvHighDefault = 26;
constexpr size_t kAdvMode = 28;
constexpr size_t kAdvModeDefault = 29;
constexpr uint16_t kAdvLengthWithModes = 30;

constexpr uint8_t kModeSpecialMask = 0x0F;
constexpr uint8_t kModeApproachingBit = 0x10;

int32_t bit(uint8_t byte, unsigned n) { return (byte >> n) & 1; }
int32_t rd_be16(const uint8_t* p) { return load_be16(p); }
int32_t rd_be16_signed(const uint8_t* p) { return static_cast<int16_t>(load_be16(p)); }
// Negative values (the peak limit) go out as their 16-bit two's complement.
uint8_t* wr_be16(uint8_t* p, int32_t v) { return store_be16(p, static_cast<uint32_t>(v)); }
uint8_t flag(int32_t v, unsigned n) { return static_cast<uint8_t>((v & 1) << n); }

using Store = void (*)(const uint8_t* body, uint16_t length, SensorSettings& s);

struct Exchange {
  uint8_t message;      // the reply's message code
  uint16_t min_length;  // the reply's L, at least
  bool advanced;        // refusals fail the exchange (99) instead of not matching
  Store store;          // reads: takes the reply's values
};

void store_basic(const uint8_t* b, uint16_t, SensorSettings& s) {
  s.right_enable = bit(b[kBasicFlags], 0);
  s.left_enable = bit(b[kBasicFlags], 1);
  s.right_sensitivity = rd_be16(b + kBasicRight);
  s.right_sensitivity_default = rd_be16(b + kBasicRightDefault);
  s.left_sensitivity = rd_be16(b + kBasicLeft);
  s.left_sensitivity_default = rd_be16(b + kBasicLeftDefault);
}

void store_advanced(const uint8_t* b, uint16_t length, SensorSettings& s) {
  const uint8_t flags = b[kAdvFlags];
  const uint8_t defaults = b[kAdvFlagsDefault];
  s.flag_bit0 = bit(flags, 0);
  s.switch_out = bit(flags, 1);
  s.vibration_detection = bit(flags, 2);
  s.volume_control = bit(flags, 3);
  s.flag_bit0_default = bit(defaults, 0);
  s.switch_out_default = bit(defaults, 1);
  s.vibration_detection_default = bit(defaults, 2);
  s.volume_control_default = bit(defaults, 3);
  s.peak_limit = rd_be16_signed(b + kAdvPeak);
  s.peak_limit_default = rd_be16_signed(b + kAdvPeakDefault);
  s.speed_level = rd_be16(b + kAdvSpeed);
  s.speed_level_default = rd_be16(b + kAdvSpeedDefault);
  s.sample_time_low = rd_be16(b + kAdvLow);
  s.sample_time_low_default = rd_be16(b + kAdvLowDefault);
  s.sample_time_high = rd_be16(b + kAdvHigh);
  s.sample_time_high_default = rd_be16(b + kAdvHighDefault);
  // Older sensors send no mode bytes.
  const bool modes = length >= kAdvLengthWithModes;
  const uint8_t mode = modes ? b[kAdvMode] : 0;
  const uint8_t mode_default = modes ? b[kAdvModeDefault] : 0;
  s.special_mode = mode & kModeSpecialMask;
  s.approaching_only = (mode & kModeApproachingBit) ? 1 : 0;
  s.special_mode_default = mode_default & kModeSpecialMask;
  s.approaching_only_default = (mode_default & kModeApproachingBit) ? 1 : 0;
}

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
                       if (f[kRxType] != kTypeRadio || body_length < ex.min_length ||
                           body[kMessage] != ex.message || load_le32(body) != target.address) {
                         return std::nullopt;
                       }
                       if (ex.advanced) {
                         if (body[kStatus] != 0 || body[kStatus2] != 0) return kAdvancedError;
                       } else if (body[kStatus] != 0) {
                         return std::nullopt;  // a refusing basic reply does not match
                       }
                       if (ex.store) ex.store(body, body_length, settings);
                       return kOk;
                     });
}

constexpr Exchange kReadBasic{answer_code_of(kRequestReadBasic), 17, false, store_basic};
constexpr Exchange kWriteBasic{answer_code_of(kRequestWriteBasic), 8, false, nullptr};
constexpr Exchange kReadAdvanced{answer_code_of(kRequestReadAdvanced), 28, true, store_advanced};
constexpr Exchange kWriteAdvanced{answer_code_of(kRequestWriteAdvanced), 8, true, nullptr};

uint8_t* payload_area(Stick& stick) { return stick.tx_buffer.data() + kPayloadOffset; }

}  // namespace

void settings_reset_basic(SensorSettings& s) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == SettingsPart::kBasic) s.*f.member = 0;
  }
}

void settings_reset_advanced(SensorSettings& s) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == SettingsPart::kAdvanced) s.*f.member = 0;
  }
}

int settings_read_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  settings_reset_basic(settings);
  uint8_t* p = payload_area(stick);
  p[0] = kRequestReadBasic;
  p[1] = 0x00;
  const int rc = run_exchange(stick, target, p, 2, kReadBasic, settings);
  if (rc != kOk) settings_reset_basic(settings);
  return rc;
}

int settings_write_basic(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  uint8_t* const start = payload_area(stick);
  uint8_t* p = start;
  *p++ = kRequestWriteBasic;
  *p++ = kWriteMarker;
  *p++ = flag(settings.right_enable, 0) | flag(settings.left_enable, 1);
  p = wr_be16(p, settings.right_sensitivity);
  p = wr_be16(p, settings.left_sensitivity);
  return run_exchange(stick, target, start, static_cast<uint16_t>(p - start), kWriteBasic,
                      settings);
}

int settings_read_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  settings_reset_advanced(settings);
  uint8_t* p = payload_area(stick);
  p[0] = kRequestReadAdvanced;
  p[1] = 0x00;
  const int rc = run_exchange(stick, target, p, 2, kReadAdvanced, settings);
  // A refusal that follows an accepted reply in the same read must not leave half a record.
  if (rc != kOk) settings_reset_advanced(settings);
  return rc;
}

int settings_write_advanced(Stick& stick, const DeviceRecord& target, SensorSettings& settings) {
  const SensorSettings& s = settings;
  uint8_t* const start = payload_area(stick);
  uint8_t* p = start;
  *p++ = kRequestWriteAdvanced;
  *p++ = kWriteMarker;
  *p++ = 0x00;
  *p++ = flag(s.flag_bit0, 0) | flag(s.switch_out, 1) | flag(s.vibration_detection, 2) |
         flag(s.volume_control, 3);
  *p++ = 0x00;
  p = wr_be16(p, s.peak_limit);
  p = wr_be16(p, s.speed_level);
  p = wr_be16(p, s.sample_time_low);
  p = wr_be16(p, s.sample_time_high);
  *p++ = static_cast<uint8_t>((s.special_mode & kModeSpecialMask) |
                              (s.approaching_only ? kModeApproachingBit : 0));
  return run_exchange(stick, target, start, static_cast<uint16_t>(p - start), kWriteAdvanced,
                      settings);
}

int settings_sensitivity_percent(int32_t code) {
  if (code < kSensitivityCodeMin || code > kSensitivityCodeMax) return -1;
  return (18 - code) * 10;
}

int32_t settings_sensitivity_code(long long percent) {
  if (percent < 10 || percent > 119) percent = 100;
  return static_cast<int32_t>(18 - percent / 10);
}

const SettingsField* settings_find_field(std::string_view name) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

int32_t settings_clamp(const SettingsField& field, long long value) {
  if (value < field.min) return field.min;
  if (value > field.max) return field.max;
  return static_cast<int32_t>(value);
}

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
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    // A bad name is the more useful message when both are wrong.
    return settings_find_field(name) ? kFieldNotNumber : kFieldUnknown;
  }
  return settings_set_field(settings, name, value, part_out);
}

}  // namespace qv

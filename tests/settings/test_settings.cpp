// The settings record and its four exchanges, against a sensor played in virtual time, and the
// field table the command line and the dialogs work with.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame.h"
#include "platform/trace.h"
#include "sensor/command.h"
#include "settings/settings.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

namespace {

// Checks what each settings exchange puts on the wire, what it stores from the reply and how long
// it waits, using frames built by hand. The helpers build the reply frames, and the fixture's
// responder records each request and queues whatever `answer` holds at that moment. A test
// therefore sets `answer` before the call and looks at the result, `payloads`, `waited_ms()` and
// the record afterwards. Reads often start from `garbage()`, so a field left alone can be told
// from one that was zeroed. The tests without the fixture cover field lookup, assignment,
// clamping, control ids and sensitivity conversion.
constexpr uint64_t kMs = 1000;
constexpr uint32_t kTarget = 0x00C0FFEE;
// One more than kTarget, so the two addresses differ only in their lowest byte and a comparison
// that skipped that byte would take the wrong sensor's reply.
constexpr uint32_t kOther = 0x00C0FFEF;

// A reply body: sender, RSSI, message code, status, then the rest.
Bytes reply_body(uint32_t sender, uint8_t message, uint8_t status, const Bytes& rest) {
  // The head takes five bytes, four of address (low byte first) and one of RSSI, so the message
  // code sits at offset 5, the status at 6 and `rest` starts at 7. The lengths L used below count
  // from the start of this body.
  Bytes b = sensor_frame_head(sender, 0x50);
  b.insert(b.end(), {message, status});
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// Basic read reply of L = 17: both sides on, right 8 (default 9), left 17 (default 10).
Bytes basic_reply(uint32_t sender = kTarget, uint8_t status = 0) {
  // Seven bytes precede these ten, which gives L = 17. Offset 7 holds the enable bits and offset 8
  // is a filler that must not reach the record. The four values follow high byte first, unlike the
  // address: 0x00 0x11 is 17.
  return frame_of(0x84, reply_body(sender, 0x8B, status,
                                   {0x03, 0xEE, 0x00, 0x08, 0x00, 0x09, 0x00, 0x11, 0x00, 0x0A}));
}

// Advanced read reply after the status byte, L = 30.
//   7 status2, 8 flags, 9 default flags, 10..11 unused, then peak, speed, low, high each with
//   its default, then mode and default mode.
Bytes advanced_rest(uint8_t status2 = 0) {
  // These 23 bytes follow the seven of the body's start, giving L = 30. Each current value differs
  // from its default, so a decoder that mixed up the two would be noticed. In the flags, 0x0A sets
  // bits 1 and 3 and 0x05 sets bits 0 and 2.
  return {status2,
          0x0A, 0x05,              // flags: switch out, volume; defaults: bit0, vibration
          0xEE, 0xEE,              // not used
          0xFF, 0xD3, 0xFF, 0xC4,  // peak -45, default -60
          0x00, 0x32, 0x00, 0x6E,  // speed 50, default 110
          0x03, 0xE8, 0x01, 0xF4,  // low 1000, default 500
          0x00, 0xC8, 0xFF, 0xFF,  // high 200, default 65535
          0x11, 0x10};             // mode: special 1 + approaching; default: approaching only
}

Bytes advanced_reply(uint8_t status = 0, uint8_t status2 = 0, size_t length = 30,
                     uint32_t sender = kTarget) {
  // The body is cut before it is framed, so a short reply is still a well-formed frame whose own
  // length is short. A length of 28 drops both mode bytes, 29 drops just the default mode, and 27
  // also loses the low byte of the last default.
  Bytes body = reply_body(sender, 0x8E, status, advanced_rest(status2));
  body.resize(length);
  return frame_of(0x84, body);
}

// The body is 8 bytes long. The second status matters to the advanced write, which can be refused
// through it while the first status is 0.
Bytes write_ack(uint8_t message, uint8_t status = 0, uint8_t status2 = 0) {
  return frame_of(0x84, reply_body(kTarget, message, status, {status2}));
}

// A record with every field set to a value no reply gives, to see what an exchange touches.
SensorSettings garbage() {
  // The value depends on the length of the name: peak_limit has 10 letters and gets 1010. Names of
  // equal length share a value, so this shows that a field changed, not that two fields were
  // swapped. No field is 0, which gives the part_is_zero checks their meaning.
  SensorSettings s;
  for (const SettingsField& f : kSettingsFields) s.*f.member = 1000 + static_cast<int32_t>(f.name.size());
  return s;
}

// Defaults are fields of their own in kSettingsFields, so a part counts as zero only when its
// defaults are zero too.
bool part_is_zero(const SensorSettings& s, SettingsPart part) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == part && s.*f.member != 0) return false;
  }
  return true;
}

// Compares values and defaults of one part and ignores the other, so a test can show that an
// exchange for one part left the other alone.
bool part_equal(const SensorSettings& a, const SensorSettings& b, SettingsPart part) {
  for (const SettingsField& f : kSettingsFields) {
    if (f.part == part && a.*f.member != b.*f.member) return false;
  }
  return true;
}

DeviceRecord target_record() {
  DeviceRecord r;
  r.address = kTarget;
  return r;
}

}  // namespace

// The sensor answers each request written with `answer` after answer_delay_ms.
class SettingsTest : public ::testing::Test {
 protected:
  // The lambda reads `answer` and the delay when a request is written, so a test may change them
  // between two calls. An empty `answer` plays a silent sensor. The recorded payload leaves out
  // the frame's header and its closing byte. A failed ASSERT leaves the lambda alone, not the
  // test, and then no reply is queued.
  void SetUp() override {
    fx.port->responder = [this](const Bytes& f) {
      ASSERT_EQ(f[kSentType], 0x07);
      payloads.emplace_back(f.begin() + kSentAddressedPayload, f.end() - 1);
      sent_at_us = fx.clock.now_us();
      if (!answer.empty()) fx.port->queue(answer, answer_delay_ms * kMs);
    };
  }
  // Counts from the latest request, not from the start of the test, and rounds down to whole
  // milliseconds.
  uint64_t waited_ms() const { return (fx.clock.now_us() - sent_at_us) / kMs; }

  ChatFixture fx;
  TraceCapture trace;
  DeviceRecord target = target_record();
  SensorSettings s{};
  std::vector<Bytes> payloads;
  Bytes answer;
  uint64_t answer_delay_ms = 40;
  uint64_t sent_at_us = 0;
};

TEST_F(SettingsTest, BasicWritePayload) {
  s.right_enable = 1;
  s.left_enable = 1;
  s.right_sensitivity = 8;
  s.left_sensitivity = 17;
  answer = write_ack(0x8C);
  const SensorSettings before = s;
  EXPECT_EQ(settings_write_basic(fx.stick, target, s), 0);
  ASSERT_EQ(payloads.size(), 1u);
  // The reply's message code is the request's with the top bit set: 0x0C is answered by 0x8C. Both
  // sides on gives 0x03, and then the right and left sensitivities follow as 16-bit values, high
  // byte first. No defaults are sent.
  EXPECT_EQ(payloads[0], (Bytes{0x0C, 0x40, 0x03, 0x00, 0x08, 0x00, 0x11}));
  EXPECT_TRUE(part_equal(s, before, SettingsPart::kBasic));
  // The call must return as soon as the matching reply arrives, not at the end of its time limit.
  EXPECT_EQ(waited_ms(), answer_delay_ms);
}

TEST_F(SettingsTest, AdvancedWritePayload) {
  s.flag_bit0 = 0;
  s.switch_out = 1;
  s.vibration_detection = 0;
  s.volume_control = 1;
  s.peak_limit = -45;
  s.speed_level = 50;
  s.sample_time_low = 1000;
  s.sample_time_high = 200;
  s.special_mode = 1;
  s.approaching_only = 1;
  answer = write_ack(0x8F);
  EXPECT_EQ(settings_write_advanced(fx.stick, target, s), 0);
  ASSERT_EQ(payloads.size(), 1u);
  // Switch out (bit 1) and volume (bit 3) make the flags 0x0A. A peak of -45 goes out in two's
  // complement as 0xFFD3. The mode byte holds the special mode in its low four bits and
  // approaching-only in bit 4, so 1 and 1 give 0x11.
  EXPECT_EQ(payloads[0], (Bytes{0x0F, 0x40, 0x00, 0x0A, 0x00, 0xFF, 0xD3, 0x00, 0x32, 0x03, 0xE8,
                                0x00, 0xC8, 0x11}));
}

TEST_F(SettingsTest, BasicReadFillsThePart) {
  s = garbage();
  const SensorSettings before = s;
  answer = basic_reply();
  EXPECT_EQ(settings_read_basic(fx.stick, target, s), 0);
  EXPECT_EQ(payloads.at(0), (Bytes{0x0B, 0x00}));
  EXPECT_EQ(s.right_enable, 1);
  EXPECT_EQ(s.left_enable, 1);
  EXPECT_EQ(s.right_sensitivity, 8);
  EXPECT_EQ(s.right_sensitivity_default, 9);
  EXPECT_EQ(s.left_sensitivity, 17);
  EXPECT_EQ(s.left_sensitivity_default, 10);
  EXPECT_TRUE(part_equal(s, before, SettingsPart::kAdvanced));  // the other part is untouched
  EXPECT_EQ(waited_ms(), answer_delay_ms);
}

TEST_F(SettingsTest, BasicRepliesThatDoNotMatchLeaveThePartZeroAfter41) {
  // Nine bytes after the status instead of ten: the low byte of the last default is missing.
  Bytes short_body = reply_body(kTarget, 0x8B, 0, {0x03, 0, 0, 8, 0, 9, 0, 17, 0});  // L = 16
  struct Case {
    const char* name;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"length 16", frame_of(0x84, short_body)},
      {"status 1", basic_reply(kTarget, 1)},
      {"another sensor", basic_reply(kOther)},
      {"advanced reply", advanced_reply()},
  };
  for (const Case& c : cases) {
    s = garbage();
    answer = c.answer;
    EXPECT_EQ(settings_read_basic(fx.stick, target, s), kNoAck) << c.name;
    // A reply that does not match must not end the wait. It arrives after 40 ms, yet the call goes
    // on listening past two seconds, and the upper bound allows only a small overrun.
    EXPECT_GT(waited_ms(), 2000u) << c.name;
    EXPECT_LE(waited_ms(), 2011u) << c.name;
    // The part started as garbage, so zeros here mean that a failed read clears it and the caller
    // cannot mistake old values for the sensor's.
    EXPECT_TRUE(part_is_zero(s, SettingsPart::kBasic)) << c.name;
  }
}

// A basic reply with a status other than 0 is passed over like an unrelated frame, so the caller
// gets kNoAck after the full wait. The advanced exchanges differ: they report a refusal at once.
TEST_F(SettingsTest, RefusedBasicWriteLooksLikeSilence) {
  answer = write_ack(0x8C, 4);
  EXPECT_EQ(settings_write_basic(fx.stick, target, s), kNoAck);
  EXPECT_GT(waited_ms(), 2000u);
}

TEST_F(SettingsTest, AdvancedReadWithModes) {
  s = garbage();
  const SensorSettings before = s;
  answer = advanced_reply();
  EXPECT_EQ(settings_read_advanced(fx.stick, target, s), 0);
  EXPECT_EQ(payloads.at(0), (Bytes{0x0E, 0x00}));
  EXPECT_EQ(s.flag_bit0, 0);
  EXPECT_EQ(s.switch_out, 1);
  EXPECT_EQ(s.vibration_detection, 0);
  EXPECT_EQ(s.volume_control, 1);
  EXPECT_EQ(s.flag_bit0_default, 1);
  EXPECT_EQ(s.switch_out_default, 0);
  EXPECT_EQ(s.vibration_detection_default, 1);
  EXPECT_EQ(s.volume_control_default, 0);
  EXPECT_EQ(s.peak_limit, -45);
  // The peak is read as a signed 16-bit value, so 0xFFC4 is -60.
  EXPECT_EQ(s.peak_limit_default, -60);
  EXPECT_EQ(s.speed_level, 50);
  EXPECT_EQ(s.speed_level_default, 110);
  EXPECT_EQ(s.sample_time_low, 1000);
  EXPECT_EQ(s.sample_time_low_default, 500);
  EXPECT_EQ(s.sample_time_high, 200);
  // Unlike the peak, the sample times are unsigned: 0xFFFF must come back as 65535, not as -1.
  EXPECT_EQ(s.sample_time_high_default, 65535);
  EXPECT_EQ(s.special_mode, 1);
  EXPECT_EQ(s.approaching_only, 1);
  // The default mode byte is 0x10: its low four bits are 0 and bit 4 is set.
  EXPECT_EQ(s.special_mode_default, 0);
  EXPECT_EQ(s.approaching_only_default, 1);
  EXPECT_TRUE(part_equal(s, before, SettingsPart::kBasic));
}

TEST_F(SettingsTest, AdvancedReadWithoutModeBytesZeroesTheModeFields) {
  // At 29 bytes the current mode is present but its default is not. The mode fields are still all
  // zeroed, so the two bytes count only as a pair, while the values before them are kept.
  for (size_t length : {28u, 29u}) {
    s = garbage();
    answer = advanced_reply(0, 0, length);
    EXPECT_EQ(settings_read_advanced(fx.stick, target, s), 0) << length;
    EXPECT_EQ(s.special_mode, 0) << length;
    EXPECT_EQ(s.approaching_only, 0) << length;
    EXPECT_EQ(s.special_mode_default, 0) << length;
    EXPECT_EQ(s.approaching_only_default, 0) << length;
    EXPECT_EQ(s.peak_limit, -45) << length;
    EXPECT_EQ(s.sample_time_high_default, 65535) << length;
  }
}

TEST_F(SettingsTest, AdvancedRefusalGives99AtOnceAndStoresNothing) {
  struct Case {
    const char* name;
    uint8_t status;
    uint8_t status2;
  };
  // Either status alone is enough to refuse, so each case sets one and leaves the other 0.
  for (const Case& c : {Case{"second status 5", 0, 5}, Case{"status 1", 1, 0}}) {
    s = garbage();
    answer = advanced_reply(c.status, c.status2);
    EXPECT_EQ(settings_read_advanced(fx.stick, target, s), kAdvancedError) << c.name;
    EXPECT_EQ(waited_ms(), answer_delay_ms) << c.name;
    EXPECT_TRUE(part_is_zero(s, SettingsPart::kAdvanced)) << c.name;

    answer = write_ack(0x8F, c.status, c.status2);
    EXPECT_EQ(settings_write_advanced(fx.stick, target, s), kAdvancedError) << c.name;
    EXPECT_EQ(waited_ms(), answer_delay_ms) << c.name;
  }
}

TEST_F(SettingsTest, AdvancedRefusalAfterAnAcceptedReplyInTheSameReadLeavesThePartZero) {
  // Both frames arrive in one piece. The read must not settle for the first one: the later refusal
  // decides the result, and nothing from the accepted reply may stay in the record.
  Bytes both = advanced_reply();
  const Bytes refusal = advanced_reply(0, 5);
  both.insert(both.end(), refusal.begin(), refusal.end());
  answer = both;
  s = garbage();
  EXPECT_EQ(settings_read_advanced(fx.stick, target, s), kAdvancedError);
  EXPECT_TRUE(part_is_zero(s, SettingsPart::kAdvanced));
}

TEST_F(SettingsTest, AdvancedRepliesThatDoNotMatchGive41) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"another sensor", advanced_reply(0, 0, 30, kOther)},
      {"another sensor refusing", advanced_reply(1, 1, 30, kOther)},
      {"length 27", advanced_reply(0, 0, 27)},
      {"basic reply", basic_reply()},
  };
  for (const Case& c : cases) {
    s = garbage();
    answer = c.answer;
    EXPECT_EQ(settings_read_advanced(fx.stick, target, s), kNoAck) << c.name;
    EXPECT_GT(waited_ms(), 2000u) << c.name;
    EXPECT_LE(waited_ms(), 2011u) << c.name;
    EXPECT_TRUE(part_is_zero(s, SettingsPart::kAdvanced)) << c.name;
  }
}

TEST_F(SettingsTest, AdvancedRoundTripSendsBackWhatWasRead) {
  answer = advanced_reply();
  ASSERT_EQ(settings_read_advanced(fx.stick, target, s), 0);
  answer = write_ack(0x8F);
  ASSERT_EQ(settings_write_advanced(fx.stick, target, s), 0);
  ASSERT_EQ(payloads.size(), 2u);
  // flags, then peak, speed, low, high as received (without their defaults), then the mode
  EXPECT_EQ(payloads[1], (Bytes{0x0F, 0x40, 0x00, 0x0A, 0x00, 0xFF, 0xD3, 0x00, 0x32, 0x03, 0xE8,
                                0x00, 0xC8, 0x11}));
  // and after taking the defaults, the defaults go out
  for (const SettingsField& f : kSettingsFields) {
    if (!f.is_default) continue;
    // "_default" has 8 characters, so peak_limit_default leads to peak_limit. Only the advanced
    // part matters here; the basic fields were never read and stay 0.
    const SettingsField* current = settings_find_field(f.name.substr(0, f.name.size() - 8));
    ASSERT_NE(current, nullptr) << f.name;
    s.*current->member = s.*f.member;
  }
  ASSERT_EQ(settings_write_advanced(fx.stick, target, s), 0);
  // The same layout with the defaults in place: flags 0x05, peak -60, speed 110 (0x6E), low 500
  // (0x01F4), high 65535 and mode 0x10.
  EXPECT_EQ(payloads[2], (Bytes{0x0F, 0x40, 0x00, 0x05, 0x00, 0xFF, 0xC4, 0x00, 0x6E, 0x01, 0xF4,
                                0xFF, 0xFF, 0x10}));
}

TEST_F(SettingsTest, SendFailureReturnsAtOnceAndAReadLeavesItsPartZero) {
  fx.port->write_error = EINVAL;
  s = garbage();
  EXPECT_EQ(settings_read_basic(fx.stick, target, s), kFrameNotWritten);
  EXPECT_EQ(settings_read_advanced(fx.stick, target, s), kFrameNotWritten);
  // Nothing was received, so the zeros show that a read clears its part even when the request
  // cannot be sent.
  EXPECT_TRUE(part_is_zero(s, SettingsPart::kBasic));
  EXPECT_TRUE(part_is_zero(s, SettingsPart::kAdvanced));
  EXPECT_EQ(settings_write_basic(fx.stick, target, s), kFrameNotWritten);
  EXPECT_EQ(settings_write_advanced(fx.stick, target, s), kFrameNotWritten);
  // With no request on the wire there is nothing to wait for: the port is not read and virtual
  // time does not move.
  EXPECT_EQ(fx.port->reads, 0u);
  EXPECT_EQ(fx.clock.now_us(), 0u);
}

TEST_F(SettingsTest, FailingPortEndsTheWaitEarly) {
  fx.port->read_error = EIO;
  s = garbage();
  // A read error has its own result and ends the wait within 20 ms, so a broken port is not taken
  // for a silent sensor.
  EXPECT_EQ(settings_read_basic(fx.stick, target, s), kReadFailed);
  EXPECT_TRUE(part_is_zero(s, SettingsPart::kBasic));
  EXPECT_LT(fx.clock.now_us() / kMs, 20u);
}

TEST_F(SettingsTest, ReceivedBytesAreDumpedUnlessSuppressed) {
  answer = basic_reply();
  ASSERT_EQ(settings_read_basic(fx.stick, target, s), 0);
  // The whole frame is 22 bytes: 02, the type 84, the length 11 00 (17, low byte first), the 17
  // bytes of the body and one closing byte.
  EXPECT_NE(trace.text().find("CMDrx 22: 02 84 11 00 ee ff c0 00 50 8b 00"), std::string::npos)
      << trace.text();
  // Without this the dump from the first read would still be found below.
  trace.clear();
  fx.stick.DumpSuppressMask = kSuppressCommandDump;
  ASSERT_EQ(settings_read_basic(fx.stick, target, s), 0);
  EXPECT_EQ(trace.text().find("CMDrx"), std::string::npos);
}

// A read fills the record it is given and no other: each stick's session keeps its own.
TEST_F(SettingsTest, AReadFillsOnlyTheRecordItIsGiven) {
  SensorSettings other;
  answer = basic_reply();
  ASSERT_EQ(settings_read_basic(fx.stick, target, s), 0);
  EXPECT_EQ(s.left_sensitivity, 17);
  // `other` is declared without an initializer, so this also relies on the record zeroing its own
  // fields.
  EXPECT_EQ(other.left_sensitivity, 0);
  ASSERT_EQ(settings_read_basic(fx.stick, target, other), 0);
  EXPECT_EQ(other.left_sensitivity, 17);
}

TEST(SettingsFields, RangesTheDialogsAllow) {
  struct Case {
    const char* assignment;
    int result;
  };
  // A default is read-only even when the value lies in its range. A number must fill the whole
  // text after the equals sign: one leading plus is accepted, but a space, a trailing letter or a
  // missing equals sign is not. A number too large to parse counts as not a number rather than as
  // out of range.
  const std::vector<Case> cases = {
      {"right_enable=1", kFieldOk},          {"left_enable=2", kFieldOutOfRange},
      {"flag_bit0=-1", kFieldOutOfRange},    {"right_sensitivity=7", kFieldOk},
      {"right_sensitivity=17", kFieldOk},    {"left_sensitivity=6", kFieldOutOfRange},
      {"left_sensitivity=18", kFieldOutOfRange},
      {"peak_limit=-60", kFieldOk},          {"peak_limit=-30", kFieldOk},
      {"peak_limit=-61", kFieldOutOfRange},  {"peak_limit=-29", kFieldOutOfRange},
      {"speed_level=0", kFieldOk},           {"speed_level=110", kFieldOk},
      {"speed_level=111", kFieldOutOfRange}, {"sample_time_low=65535", kFieldOk},
      {"sample_time_high=65536", kFieldOutOfRange},
      {"sample_time_high=-1", kFieldOutOfRange},
      {"special_mode=1", kFieldOk},          {"special_mode=2", kFieldOutOfRange},
      {"approaching_only=+1", kFieldOk},     {"approaching_only=+-1", kFieldNotNumber},
      {"peak_limit_default=-45", kFieldReadOnly},
      {"left_sensitivity_default=8", kFieldReadOnly},
      {"speed=50", kFieldUnknown},           {"speed_level=5x", kFieldNotNumber},
      {"speed_level=", kFieldNotNumber},     {"speed_level", kFieldNotNumber},
      {"speed_level= 5", kFieldNotNumber},   {"speed_level=99999999999999999999", kFieldNotNumber},
  };
  for (const Case& c : cases) {
    SensorSettings s = garbage();
    const SensorSettings before = s;
    EXPECT_EQ(settings_assign(s, c.assignment), c.result) << c.assignment;
    // A rejected assignment must leave the whole record as it was, so the check covers both parts.
    if (c.result != kFieldOk) {
      EXPECT_TRUE(part_equal(s, before, SettingsPart::kBasic) &&
                  part_equal(s, before, SettingsPart::kAdvanced))
          << c.assignment;
    }
  }
}

TEST(SettingsFields, AssignmentSetsTheFieldAndNamesItsPart) {
  SensorSettings s{};
  // Starts as the part that is not expected, so the first assignment has to write it. The second
  // call then has to change it back.
  SettingsPart part = SettingsPart::kBasic;
  ASSERT_EQ(settings_assign(s, "peak_limit=-45", &part), kFieldOk);
  EXPECT_EQ(s.peak_limit, -45);
  EXPECT_EQ(part, SettingsPart::kAdvanced);
  ASSERT_EQ(settings_set_field(s, "left_sensitivity", 12, &part), kFieldOk);
  EXPECT_EQ(s.left_sensitivity, 12);
  EXPECT_EQ(part, SettingsPart::kBasic);
}

TEST(SettingsFields, EveryFieldOnceWithADefaultBesideEachReadValue) {
  std::set<std::string_view> names;
  SensorSettings probe{};
  int32_t next = 1;
  for (const SettingsField& f : kSettingsFields) {
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    // Each field visited leaves a different nonzero number in its member, so a member that is
    // already nonzero was reached through an earlier field.
    EXPECT_EQ(probe.*f.member, 0) << f.name << " shares its member with another field";
    probe.*f.member = next++;
    EXPECT_EQ(f.is_default, f.name.ends_with("_default")) << f.name;
    if (f.is_default) {
      const SettingsField* current = settings_find_field(f.name.substr(0, f.name.size() - 8));
      ASSERT_NE(current, nullptr) << f.name;
      EXPECT_EQ(current->part, f.part) << f.name;
      EXPECT_EQ(current->min, f.min) << f.name;
      EXPECT_EQ(current->max, f.max) << f.name;
    }
  }
  // The record holds nothing but int32_t members, so equal sizes mean that no member lacks a field
  // in the table. A new member without a row fails here.
  EXPECT_EQ(sizeof(SensorSettings), kSettingsFields.size() * sizeof(int32_t));
  EXPECT_EQ(settings_find_field("nosuch"), nullptr);
}

TEST(SettingsFields, ClampAsTheAdvancedDialogDoes) {
  const SettingsField& peak = *settings_find_field("peak_limit");
  const SettingsField& low = *settings_find_field("sample_time_low");
  EXPECT_EQ(settings_clamp(peak, -100), -60);
  EXPECT_EQ(settings_clamp(peak, 0), -30);
  EXPECT_EQ(settings_clamp(peak, -45), -45);
  EXPECT_EQ(settings_clamp(low, 70000), 65535);
}

// A control id and the row it finds, by name ("" for none), and the entries its list gets: a
// drop-down's row names them; any other control, a default's box and an id no dialog has get
// none.
TEST(SettingsFields, AListsChoicesComeFromTheRowOfItsControl) {
  // clang-format off
  const struct { int id; std::string_view row; std::vector<std::string_view> choices; } kCases[] = {
    {3017, "special_mode",      {"none", "ZarizER"}},
    {3018, "",                  {}},  // the box showing the special mode's default
    {2003, "right_sensitivity", {}},
    {3019, "approaching_only",  {}},
    {kNoFieldControl, "",       {}},  // flag_bit0 has no control
    {4242, "",                  {}},
  };
  // clang-format on
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    const SettingsRow* row = settings_row_of_control(c.id);
    // An id without a row gives a null pointer, which the table of cases writes as an empty name.
    EXPECT_EQ(row ? row->name : "", c.row);
    const std::span<const std::string_view> choices = settings_choices(c.id);
    // A span has no equality operator, so the entries are copied into a vector for the comparison.
    EXPECT_EQ(std::vector<std::string_view>(choices.begin(), choices.end()), c.choices);
  }
}

// A value's name among its row's choices: entry i names value i; outside them, none.
TEST(SettingsFields, AValueIsNamedByItsEntryAmongTheChoices) {
  const SettingsRow& modes = *settings_row_of_control(3017);
  EXPECT_EQ(settings_choice_name(modes, 0), "none");
  EXPECT_EQ(settings_choice_name(modes, 1), "ZarizER");
  EXPECT_EQ(settings_choice_name(modes, 2), "");
  EXPECT_EQ(settings_choice_name(modes, -1), "");
  // This row has no choices, so even 0, a valid value for it, has no name.
  EXPECT_EQ(settings_choice_name(*settings_row_of_control(3019), 0), "");
}

TEST(Sensitivity, CodesAndPercents) {
  struct ToPercent {
    int32_t code;
    int percent;
  };
  // The percentage is (18 - code) * 10, so a higher code means less: 7 gives 110 and 17 gives 10.
  // Codes outside 7 to 17 give -1.
  for (const ToPercent& c : {ToPercent{7, 110}, ToPercent{8, 100}, ToPercent{14, 40},
                             ToPercent{17, 10}, ToPercent{6, -1}, ToPercent{18, -1},
                             ToPercent{0, -1}, ToPercent{5, -1}}) {
    EXPECT_EQ(settings_sensitivity_percent(c.code), c.percent) << c.code;
  }
  struct ToCode {
    long long percent;
    int32_t code;
  };
  // The percentage is divided by 10, dropping the remainder, and taken from 18: 45 gives 4 and so
  // 14, and 109 gives 10 and so 8. A result outside 7 to 17 becomes 8, the code for 100 percent,
  // and not the nearest limit: 9 would give 18 and 120 would give 6, and both end as 8.
  for (const ToCode& c : {ToCode{115, 7}, ToCode{110, 7}, ToCode{100, 8}, ToCode{109, 8},
                          ToCode{45, 14}, ToCode{10, 17}, ToCode{19, 17}, ToCode{9, 8},
                          ToCode{120, 8}, ToCode{0, 8}, ToCode{-50, 8}, ToCode{999999999, 8}}) {
    EXPECT_EQ(settings_sensitivity_code(c.percent), c.code) << c.percent;
  }
}

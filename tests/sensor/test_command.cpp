// Sensor commands, broadcasts and the setting request, against a sensor played in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/command.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

namespace {

// Checks what sensor_command and sensor_set_command write, what they return and how long they
// wait, in virtual time. The fixture's responder records a written frame, notes the time and
// queues the prepared answer, so a test has to set `answer` before the call it belongs to. The
// call then takes that answer or lets its limit run out, and the test compares frame, return code,
// elapsed time and trace text. Frames and trace text pile up over the calls of one test, so a loop
// that reads the payload clears `frames` first.
constexpr uint64_t kMs = 1000;
constexpr uint32_t kTarget = 0x1234ABCD;
// Differs from kTarget by one in the lowest byte, so a sender check that skipped that byte would
// take its answers for the target's.
constexpr uint32_t kOther = 0x1234ABCE;

// The requests of the configurator's own commands (their rows are in app/sensor_commands.h); this
// layer sends whatever request it is given.
constexpr SensorCommandCode kCommandDaliReset{0x01, 4, 0xE8, 0xFF};
constexpr SensorCommandCode kCommandRestart{0x02, 2, 0xFC, 0xFF};
constexpr SensorCommandCode kCommandIdentify{0x03, 5, 0xAA, 0x55};
// Same code as kCommandIdentify; only the 16-bit value differs (2 instead of 5). An
// acknowledgement echoes just the code, 0x03, so it cannot tell the two apart.
constexpr SensorCommandCode kCommandShowDevice{0x03, 2, 0xAA, 0x55};
constexpr SensorCommandCode kCommandResetDefaults{0x04, 1, 0xA5, 0x5A};

Bytes le32(uint32_t v) {
  Bytes b(4);
  store_le32(b.data(), v);
  return b;
}

// An acknowledgement frame: sender, RSSI, message code, status, echo.
Bytes ack(uint32_t sender, uint8_t message, uint8_t status, uint8_t echo) {
  Bytes body = sensor_frame_head(sender, 0x40);
  body.insert(body.end(), {message, status, echo});
  return frame_of(0x84, body);
}

// Joins frames into one queued answer, so that a single read delivers them together; the tests on
// frame order within a read depend on this.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

DeviceRecord target_record() {
  DeviceRecord r;
  r.address = kTarget;
  return r;
}

}  // namespace

// The test queues the answer when the request is written: `answer` after `answer_delay_ms`.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs inside the port's write, so sent_at_us is the moment of the latest request. An empty
    // `answer` queues nothing and plays a silent sensor.
    fx.port->responder = [this](const Bytes& f) {
      frames.push_back(f);
      sent_at_us = fx.clock.now_us();
      if (!answer.empty()) fx.port->queue(answer, answer_delay_ms * kMs);
    };
  }
  // The payload of the one request written.
  Bytes payload() const {
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    const Bytes& f = frames[0];
    // Type 0x07 carries the sensor's address ahead of the payload, so its payload starts later
    // than in a broadcast. The last byte of the frame, the checksum, is cut off in both cases.
    const size_t header = f[kSentType] == 0x07 ? kSentAddressedPayload : kSentBroadcastPayload;
    return Bytes(f.begin() + static_cast<long>(header), f.end() - 1);
  }
  // Virtual time since the latest write, rounded down to whole milliseconds; a wait that ends when
  // the answer arrives gives exactly answer_delay_ms.
  uint64_t waited_ms() const { return (fx.clock.now_us() - sent_at_us) / kMs; }

  ChatFixture fx;
  TraceCapture trace;
  DeviceRecord target = target_record();
  std::vector<Bytes> frames;
  Bytes answer;
  uint64_t answer_delay_ms = 30;
  uint64_t sent_at_us = 0;
};

TEST_F(CommandTest, IdentifyToOneSensorIsAcknowledgedOnArrival) {
  answer = ack(kTarget, 0x85, 0, 0x03);
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandIdentify), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][1], 0x07);
  EXPECT_EQ(Bytes(frames[0].begin() + 4, frames[0].begin() + 8), le32(kTarget));
  EXPECT_EQ(payload(), (Bytes{0x05, 0x03, 0x05, 0x00, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(waited_ms(), answer_delay_ms);
  // 13 bytes are 4 of header, 8 of body and 1 checksum; the sender 0x1234ABCD shows as cd ab 34
  // 12.
  EXPECT_NE(trace.text().find("CMDrx 13: 02 84 08 00 cd ab 34 12"), std::string::npos);
}

TEST_F(CommandTest, RequestCarriesEveryArgumentLittleEndian) {
  answer = ack(kTarget, 0x85, 0, 0x77);
  // Each argument has different bytes, so a swapped field or byte order would show: 0x0102 becomes
  // 02 01, and 0x03040506 becomes 06 05 04 03.
  EXPECT_EQ(sensor_command(fx.stick, &target, 0x77, 0x0102, 0xA1, 0xB2, 0x03040506, 0x0708090A), 0);
  EXPECT_EQ(payload(), (Bytes{0x05, 0x77, 0x02, 0x01, 0xA1, 0xB2, 0x06, 0x05, 0x04, 0x03, 0x0A,
                              0x09, 0x08, 0x07}));
}

TEST_F(CommandTest, CommandTableOnTheWire) {
  struct Case {
    const char* name;
    SensorCommandCode command;
    Bytes head;  // the first six bytes; the two 32-bit values are 0
  };
  const std::vector<Case> cases = {
      {"dali reset", kCommandDaliReset, {0x05, 0x01, 0x04, 0x00, 0xE8, 0xFF}},
      {"restart", kCommandRestart, {0x05, 0x02, 0x02, 0x00, 0xFC, 0xFF}},
      {"identify", kCommandIdentify, {0x05, 0x03, 0x05, 0x00, 0xAA, 0x55}},
      {"show device", kCommandShowDevice, {0x05, 0x03, 0x02, 0x00, 0xAA, 0x55}},
      {"reset defaults", kCommandResetDefaults, {0x05, 0x04, 0x01, 0x00, 0xA5, 0x5A}},
      {"bootloader", kCommandBootloader, {0x05, 0x32, 0x00, 0x00, 0x00, 0x00}},
      {"erase", kCommandErase, {0x05, 0x33, 0x02, 0x00, 0x28, 0x10}},
      {"erase state", kCommandEraseState, {0x05, 0x34, 0x00, 0x00, 0x00, 0x00}},
      {"end programming", kCommandEndProgramming, {0x05, 0x35, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    frames.clear();
    // The echo has to be the code of the command just sent, otherwise the call would wait out its
    // limit and return kNoAck.
    answer = ack(kTarget, 0x85, 0, c.command.code);
    uint32_t status = 99;
    // Commands marked wants_status get an output for the status; the others get null, where a
    // non-zero status would count as a denial.
    EXPECT_EQ(
        sensor_command(fx.stick, &target, c.command, c.command.wants_status ? &status : nullptr), 0)
        << c.name;
    Bytes expected = c.head;
    // Pads the six listed bytes with zeros to the 14 of a full request, which covers the two
    // 32-bit values.
    expected.resize(14, 0);
    EXPECT_EQ(payload(), expected) << c.name;
  }
}

TEST_F(CommandTest, BroadcastIsConfirmedByTheFirstC4WhateverItsBody) {
  // A sensor's answer comes first and is only printed; the stick's 0xC4 with a non-zero body
  // confirms; the result output stays 0.
  answer = concat({ack(kTarget, 0x85, 5, 0x03), frame_of(0xC4, {0x07})});
  // Starts non-zero so the check below proves that the call clears it; neither the sensor's status
  // 5 nor the 0x07 in the stick's frame may end up here.
  uint32_t result = 1234;
  EXPECT_EQ(sensor_command(fx.stick, nullptr, kCommandIdentify, &result), 0);
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][1], 0x06);
  EXPECT_EQ(payload(), (Bytes{0x06, 0x03, 0x05, 0x00, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(trace.text().find("BC : PLEN 12 RX 84\n"), std::string::npos) << trace.text();
  EXPECT_NE(trace.text().find("BC : PLEN 5 RX c4\n"), std::string::npos);
  EXPECT_EQ(waited_ms(), answer_delay_ms);
}

TEST_F(CommandTest, BroadcastWithoutConfirmationGives41) {
  answer = ack(kTarget, 0x85, 0, 0x03);
  EXPECT_EQ(sensor_command(fx.stick, nullptr, kCommandRestart), kNoAck);
  EXPECT_GT(waited_ms(), 2000u);
  // The limit is 2000 ms; the 11 ms above it leave room for the last polling step.
  EXPECT_LE(waited_ms(), 2011u);
}

TEST_F(CommandTest, DenialWithoutResultOutputEndsAtOnceWith49) {
  // The accepting frame after the denial in the same read is dropped.
  answer = concat({ack(kTarget, 0x85, 3, 0x01), ack(kTarget, 0x85, 0, 0x01)});
  // With no output for the status, 3 can only be reported as a denial. The wait ends at the first
  // matching frame, so the acceptance behind it changes nothing.
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandDaliReset), kDenied);
  EXPECT_EQ(waited_ms(), answer_delay_ms);
  EXPECT_NE(trace.text().find("Command denied (err 3) !\n"), std::string::npos);
}

TEST_F(CommandTest, WithResultOutputTheStatusIsStoredNotDenied) {
  answer = ack(kTarget, 0x85, 3, 0x34);
  uint32_t result = 77;
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandEraseState, &result), 0);
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(trace.text().find("denied"), std::string::npos);
}

TEST_F(CommandTest, RepliesThatDoNotMatchAreIgnoredUntil41) {
  Bytes short_ack = ack(kTarget, 0x85, 0, 0x03);
  // Removes the echo, which stands just before the checksum. The length is then set to 7 and the
  // checksum built anew, so the frame is well formed and is ignored for its size alone.
  short_ack.erase(short_ack.end() - 2);  // 7 body bytes
  short_ack[2] = 7;
  short_ack = framed(Bytes(short_ack.begin(), short_ack.end() - 1));
  struct Case {
    const char* name;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"wrong echo", ack(kTarget, 0x85, 0, 0x02)},
      {"another sender", ack(kOther, 0x85, 0, 0x03)},
      {"another sender denying", ack(kOther, 0x85, 3, 0x03)},
      {"other message code", ack(kTarget, 0x8A, 0, 0x03)},
      {"too short", short_ack},
      {"the stick's 0xC4", frame_of(0xC4, {0x00})},
  };
  for (const Case& c : cases) {
    frames.clear();
    answer = c.answer;
    uint32_t result = 55;
    EXPECT_EQ(sensor_command(fx.stick, &target, kCommandIdentify), kNoAck) << c.name;
    EXPECT_GT(waited_ms(), 2000u) << c.name;
    EXPECT_LE(waited_ms(), 2011u) << c.name;
    // Same request through the overload with separate arguments, now with a result output: a
    // timeout must leave 0 there, not the 55 from before.
    EXPECT_EQ(sensor_command(fx.stick, &target, 0x03, 5, 0xAA, 0x55, 0, 0, &result), kNoAck)
        << c.name;
    EXPECT_EQ(result, 0u) << c.name;
  }
}

TEST_F(CommandTest, LateAcknowledgementIsStillTakenWithinTheLimit) {
  answer = ack(kTarget, 0x85, 0, 0x02);
  // 5 ms short of the 2000 ms limit.
  answer_delay_ms = 1995;
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandRestart), 0);
  EXPECT_EQ(waited_ms(), 1995u);
}

// A write that fails gives 31 without a wait; one that fails because the device went away
// gives 37, the code a read gives when it meets the unplug first.
TEST_F(CommandTest, WriteFailureEndsAtOnceWithOneCodeForAPortThatWentAway) {
  struct Case {
    int error;
    int code;
  };
  for (const Case c : {Case{EINVAL, kFrameNotWritten}, Case{EIO, kReadFailed}}) {
    SCOPED_TRACE(c.error);
    fx.port->write_error = c.error;
    uint32_t result = 9;
    EXPECT_EQ(sensor_command(fx.stick, &target, kCommandIdentify, &result), c.code);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), c.code);
    // No read and no clock movement: the failed write returns before any wait begins.
    EXPECT_EQ(fx.port->reads, 0u);
    EXPECT_EQ(fx.clock.now_us(), 0u);
  }
}

TEST_F(CommandTest, FailingPortEndsTheWaitEarly) {
  fx.port->read_error = EIO;
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandIdentify), kReadFailed);
  EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), kReadFailed);
  // The clock is not reset between the two calls, so they share these 20 ms, far below the limits
  // of 2000 and 500 ms.
  EXPECT_LT(fx.clock.now_us() / kMs, 20u);
}

TEST_F(CommandTest, SettingThePinSendsItMostSignificantFirstAndKeepsItOutOfTheTrace) {
  answer = ack(kTarget, 0x8A, 0, 0x41);
  // 1234567 is 0x12D687, sent as 12 d6 87, unlike the little-endian values of a command. Byte 0x41
  // marks a PIN setting and is what the sensor has to echo; the channel byte stays 0.
  EXPECT_EQ(sensor_set_command(fx.stick, target, false, 0, true, 1234567), 0);  // 0x12D687
  EXPECT_EQ(payload(), (Bytes{0x0A, 0x41, 0x12, 0xD6, 0x87, 0x00}));
  EXPECT_NE(trace.text().find("TXmsg 6: 0a 41 ** ** ** 00\n"), std::string::npos) << trace.text();
  // Searches the whole trace, so the PIN may not turn up in another dump of the same frame either.
  EXPECT_EQ(trace.text().find("12 d6 87"), std::string::npos);
}

TEST_F(CommandTest, SettingTheChannelShowsAllItsBytes) {
  answer = ack(kTarget, 0x8A, 0, 0x42);
  EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), 0);
  // With 0x42 the three PIN bytes are 0 and the channel goes last.
  EXPECT_EQ(payload(), (Bytes{0x0A, 0x42, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_NE(trace.text().find("TXmsg 6: 0a 42 00 00 00 07\n"), std::string::npos);
  EXPECT_NE(trace.text().find("PLEN 12 RX 84\n"), std::string::npos);
  EXPECT_EQ(waited_ms(), answer_delay_ms);
}

TEST_F(CommandTest, SettingDenialWinsOverAnAcceptanceInTheSameRead) {
  // Unlike a command, a setting looks at the remaining frames of the read after a denial, and the
  // later acceptance does not cancel it.
  answer = concat({ack(kTarget, 0x8A, 3, 0x42), ack(kTarget, 0x8A, 0, 0x42)});
  EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), kDenied);
  EXPECT_EQ(waited_ms(), answer_delay_ms);
  EXPECT_NE(trace.text().find("SetCommand denied (err 3) !\n"), std::string::npos);
  // both frames were examined
  size_t plen_lines = 0;
  // Stepping `at` by one moves the search past the start of the last hit; without it the same line
  // would be found forever.
  for (size_t at = 0; (at = trace.text().find("PLEN 12 RX 84\n", at)) != std::string::npos; ++at) {
    ++plen_lines;
  }
  EXPECT_EQ(plen_lines, 2u);
}

TEST_F(CommandTest, SettingIgnoresMismatchesAndGives51AfterHalfASecond) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"echo is not the flags", ack(kTarget, 0x8A, 0, 0x41)},
      {"another sender", ack(kOther, 0x8A, 0, 0x42)},
      {"command acknowledgement", ack(kTarget, 0x85, 0, 0x42)},
  };
  for (const Case& c : cases) {
    frames.clear();
    answer = c.answer;
    EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), kSettingNoAck) << c.name;
    EXPECT_GT(waited_ms(), 500u) << c.name;
    EXPECT_LE(waited_ms(), 511u) << c.name;
  }
}

TEST_F(CommandTest, SuppressMaskSilencesCommandDumpsButNotSettingDumps) {
  fx.stick.DumpSuppressMask = kSuppressCommandDump;
  answer = ack(kTarget, 0x85, 0, 0x03);
  EXPECT_EQ(sensor_command(fx.stick, &target, kCommandIdentify), 0);
  // Has to be checked before the setting is sent: the trace keeps growing, and the setting adds a
  // CMDrx line of its own.
  EXPECT_EQ(trace.text().find("CMDrx"), std::string::npos);
  answer = ack(kTarget, 0x8A, 0, 0x42);
  EXPECT_EQ(sensor_set_command(fx.stick, target, true, 7, false, 0), 0);
  EXPECT_NE(trace.text().find("CMDrx 13: "), std::string::npos);
}

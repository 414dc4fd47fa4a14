// The simulated sensors behind the stick, driven with hand-built frames through the
// ghw_serial_* operations in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "platform/byte_order.h"
#include "sim/sensor_model.h"
#include "sim/sensor_bench.h"
#include "sim/sim_host.h"

namespace qv::sim::test {
namespace {

// Drives simulated sensors by sending broadcast or addressed requests through a Bench, then checks
// both the frames that come back and the sensor state read straight from the model. A Bench keeps
// its state from one exchange to the next: exclusion, PIN, channel, logging, erase progress and
// fault counts carry over, so the order of calls inside a test matters. Tables whose cases would
// disturb each other build a new Bench per case. Faults come from the scenario's JSON, and random
// ones depend on its seed, which is why runs can be compared. Waiting costs virtual time only, so
// sleeps of a minute are fine.
constexpr uint32_t kA = 0x10203040;
constexpr uint32_t kB = 0x10203041;
constexpr uint32_t kC = 0x10203042;
// Sits on channel 5 in the scenario below while its three neighbours keep the default channel, so
// it shows that a broadcast stays within the channel the stick is tuned to.
constexpr uint32_t kFar = 0x20304050;

// The numbers are picked so that byte order shows in a reply: build 272 is 0x0110 and travels as
// 10 01, build 4660 is 0x1234 and travels as 34 12. The second sensor starts in its bootloader, so
// one scan covers both kinds of reply.
const char* const kThreeAndOneFar = R"([
  {"address": "0x10203040", "rssi": 90, "firmware": "3.2.1", "build": 272, "rf_version": "1.4.2"},
  {"address": "0x10203041", "rssi": 60, "firmware": "2.4.7", "build": 4660, "rf_version": "2.1.3",
   "bootloader": true},
  {"address": "0x10203042", "rssi": 40},
  {"address": "0x20304050", "rssi": 80, "channel": 5}
])";

// ---- scan ----------------------------------------------------------------------------------

TEST(SensorScan, ExclusionCyclesEndToEnd) {
  Bench b(scenario_of(kThreeAndOneFar));
  b.confirmed_broadcast(kOpenScan);
  Host& host = b.host();

  // Taken before the write, so the 500 ms limit below also covers the request's own way out.
  // Reading for 600 ms goes past the window on purpose: a late reply is then read and fails the
  // limit instead of going unseen.
  const uint64_t t0 = host.now();
  host.write(broadcast(kScan));
  const auto replies = sensor_frames(host, 600);
  ASSERT_EQ(replies.size(), 3u);  // the sensor on channel 5 does not hear the stick on index 21
  std::set<uint32_t> who;
  for (const SensorFrame& f : replies) {
    who.insert(f.sender);
    EXPECT_LE(f.t_us - t0, 500'000u) << "inside the reply window";
    // Five bytes come before the sensor's reply, the last of them the rssi at offset 4. A scan
    // reply of 19 bytes therefore makes a body of 24; the other body sizes in these tests follow
    // the same sum.
    EXPECT_EQ(f.body.size(), 24u);
    EXPECT_EQ(f.reply[0], 0x81);
  }
  EXPECT_EQ(who, (std::set<uint32_t>{kA, kB, kC}));

  // The layout, byte for byte from body offset 4: rssi, code, 9 unused, RF patch/minor/major,
  // unused, bootloader bit and major, minor, patch, build LE.
  for (const SensorFrame& f : replies) {
    if (f.sender == kA) {
      // The two versions run in opposite directions. RF version 1.4.2 is sent patch first as 2, 4,
      // 1, while firmware 3.2.1 is sent major first as 3, 2, 1.
      EXPECT_EQ(Bytes(f.body.begin() + 4, f.body.end()),
                (Bytes{90, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 1, 0, 0x03, 2, 1, 0x10, 0x01}));
    } else if (f.sender == kB) {
      // This sensor is in its bootloader, so bit 0x80 is set on top of major version 2 and gives
      // 0x82. RF version 2.1.3 reads 3, 1, 2, and one unused byte separates the two versions.
      EXPECT_EQ(Bytes(f.body.begin() + 15, f.body.end()),
                (Bytes{3, 1, 2, 0, 0x82, 4, 7, 0x34, 0x12}));
    }
  }

  // Mode 1 silences the listed sensors until the next mode 0.
  b.confirmed_broadcast(exclude({kA, kC}));
  EXPECT_EQ(b.scan_window(), (std::vector<uint32_t>{kB}));
  // This list names only kB, yet kA and kC stay silent as well: exclusion lists add up and a later
  // one does not replace an earlier one. A host can therefore exclude more sensors than fit in one
  // list.
  b.confirmed_broadcast(exclude({kB}));
  EXPECT_TRUE(b.scan_window().empty());
  EXPECT_TRUE(b.sensor(kA).excluded() && b.sensor(kB).excluded() && b.sensor(kC).excluded());

  b.confirmed_broadcast(kOpenScan);
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{kA, kB, kC}));
}

TEST(SensorScan, RepliesSpreadOverTheWindowTheSameWayForTheSameSeed) {
  // Each call builds its own Bench, so the seed is the only thing that differs between runs.
  // Arrival times are kept relative to t0, and the pairs compare sender, time and order all at
  // once.
  auto arrivals = [](uint64_t seed) {
    Bench b(scenario_of(kThreeAndOneFar, seed));
    b.host().write(broadcast(kScan));
    const uint64_t t0 = b.host().now();
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (const SensorFrame& f : sensor_frames(b.host(), 500))
      out.emplace_back(f.sender, f.t_us - t0);
    return out;
  };
  const auto first = arrivals(11);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(arrivals(11), first);
  EXPECT_NE(arrivals(12), first);
  EXPECT_GT(first.back().second - first.front().second, 10'000u) << "not all at once";
}

TEST(SensorScan, ProbeIsAnsweredByEverySensorOnTheChannelExcludedOrNot) {
  Bench b(scenario_of(kThreeAndOneFar));
  // Excludes kA first, so that its answer to the probe below shows that exclusion silences scans
  // and not probes.
  b.confirmed_broadcast(exclude({kA}));
  const uint64_t t0 = b.host().now();
  b.host().write(broadcast(kProbe, 4711));  // any PIN: a probe finds sensors with a PIN too
  std::set<uint32_t> who;
  for (const SensorFrame& f : sensor_frames(b.host(), 600)) {
    who.insert(f.sender);
    // A probe reply is six bytes, the code 0xA1 and five zeros, so the body is 5 + 6 = 11 bytes.
    // It carries no version, which only the scan reply gives.
    EXPECT_EQ(f.body.size(), 11u);
    EXPECT_EQ(f.reply, (Bytes{0xA1, 0, 0, 0, 0, 0}));
    EXPECT_LE(f.t_us - t0, 500'000u);
  }
  EXPECT_EQ(who, (std::set<uint32_t>{kA, kB, kC}));

  // Scenario files and the setting request count channels from 1, the stick's tuning command from
  // 0. Forgetting the difference of one tunes the stick to the neighbouring channel, where kFar
  // does not answer.
  b.stick_command(0x09, {4}, 0x49);  // channel 5 is index 4
  b.host().write(broadcast(kProbe));
  const auto far = sensor_frames(b.host(), 600);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].sender, kFar);
  EXPECT_EQ(far[0].rssi, 80);
}

TEST(SensorScan, RepliesDoNotReachAStickThatTunedAway) {
  Bench b(scenario_of(kThreeAndOneFar));
  // The stick has to confirm the scan before it is tuned away. The three sensors on index 21 have
  // then already taken the request and their replies are pending, which is the situation under
  // test.
  b.confirmed_broadcast(kScan);
  b.stick_command(0x09, {4}, 0x49);  // tuned away before the replies came
  EXPECT_TRUE(sensor_frames(b.host(), 600).empty());
  // Three and not four: kFar is on another channel and never heard the scan, so it had no reply to
  // lose. The medium counts a reply as missed when the stick is tuned elsewhere as it goes out.
  EXPECT_EQ(b.medium().missed_by_stick(), 3u);
}

// ---- commands ------------------------------------------------------------------------------

TEST(SensorCommands, AcknowledgedWithStatusAndEcho) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;  // message code, status, echo
  };
  // The reply code is the request type with bit 0x80 set: 0x05 gives 0x85, 0x07 gives 0x87 and
  // 0x44 gives 0xC4. The echo is the request's second byte, the command code or the logging value.
  // The status is 0 for done, 2 for an unknown code or type, 3 for a command that does not fit the
  // sensor's present state and 4 for a wrong length.
  const Case cases[] = {
      {"identify", kIdentify, {0x85, 0, 3}},
      {"show device", command(3, 2, 0xAA, 0x55), {0x85, 0, 3}},
      {"DALI reset", command(1, 4, 0xE8, 0xFF), {0x85, 0, 1}},
      {"restart", command(2, 2, 0xFC, 0xFF), {0x85, 0, 2}},
      {"reset to defaults", command(4, 1, 0xA5, 0x5A), {0x85, 0, 4}},
      {"unknown command code", command(0x40), {0x85, 2, 0x40}},
      {"command cut short", Bytes{0x05, 0x03, 0x05, 0x00}, {0x85, 4, 3}},
      {"erase outside the bootloader", command(0x33, 2, 0x28, 0x10), {0x85, 3, 0x33}},
      {"erase state outside the bootloader", command(0x34), {0x85, 3, 0x34}},
      {"finish outside the bootloader", command(0x35), {0x85, 3, 0x35}},
      {"logging on", Bytes{0x07, 0x01}, {0x87, 0, 1}},
      {"unknown request type", Bytes{0x44, 0x09}, {0xC4, 2, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Bench for each case, because restart, reset to defaults and logging leave state behind
    // that could change the answers of later cases.
    Bench b(scenario_of(kThreeAndOneFar));
    const auto got = b.exchange(addressed(kA, c.request));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, kA);
    EXPECT_EQ(got[0].body.size(), 8u);
    EXPECT_EQ(got[0].reply, c.reply);
  }
}

TEST(SensorCommands, BroadcastCommandsActOnEverySensorWithoutAnswers) {
  Bench b(scenario_of(kThreeAndOneFar));
  // The last argument makes this request type 0x06, the broadcast form of a command. Sensors carry
  // it out without a reply, where the addressed form 0x05 is acknowledged with 0x85.
  b.host().write(broadcast(command(3, 5, 0xAA, 0x55, 0x06)));
  const auto frames = b.host().frames_for(1000);
  // Reads raw frames and not just sensor frames, so an unwanted acknowledgement would raise the
  // count. The single 0xC4 frame is the stick's own confirmation of the send.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.type, 0xC4);
  EXPECT_EQ(b.sensor(kA).commands_done(3), 1u);
  EXPECT_EQ(b.sensor(kC).commands_done(3), 1u);
  EXPECT_EQ(b.sensor(kFar).commands_done(3), 0u);  // another channel

  // An addressed request reaches only its sensor.
  b.exchange(addressed(kC, kIdentify));
  EXPECT_EQ(b.sensor(kA).commands_done(3), 1u);
  // Two in all: one from the broadcast above and one from the addressed request. The count of kA
  // stays at 1, which shows that the address was respected.
  EXPECT_EQ(b.sensor(kC).commands_done(3), 2u);
}

TEST(SensorCommands, ResetToDefaultsAndRestart) {
  // The defaults name right_sensitivity but not left_enable. After the reset the first must come
  // back as the given 9, the second as the model's own default, which is true.
  Bench b(scenario_of(R"([{"address": 1, "defaults": {"right_sensitivity": 9},
                          "settings": {"right_sensitivity": 14, "left_enable": false}}])"));
  EXPECT_EQ(b.sensor(1).settings().right_sensitivity, 14);
  b.exchange(addressed(1, command(4, 1, 0xA5, 0x5A)));
  EXPECT_EQ(b.sensor(1).settings().right_sensitivity, 9);
  EXPECT_TRUE(b.sensor(1).settings().left_enable);

  b.exchange(addressed(1, Bytes{0x07, 0x01}));
  // Excluding the sensor does not cut it off from addressed requests: the restart below still
  // reaches it. The restart then clears both logging and exclusion, so neither outlives a reboot.
  b.confirmed_broadcast(exclude({1}));
  ASSERT_TRUE(b.sensor(1).logging() && b.sensor(1).excluded());
  b.exchange(addressed(1, command(2, 2, 0xFC, 0xFF)));
  EXPECT_FALSE(b.sensor(1).logging());
  EXPECT_FALSE(b.sensor(1).excluded());
}

// ---- the setting request and the PIN -------------------------------------------------------

TEST(SensorSetting, NewPinTakesEffectAndTheOldOneIsRefused) {
  Bench b(scenario_of(kThreeAndOneFar));
  auto got = b.exchange(addressed(kA, Bytes{0x0A, 0x41, 0x00, 0x04, 0xD2, 0x00}));  // PIN 1234
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8A, 0, 0x41}));
  // 1234 is 0x04D2, sent high byte first as 04 D2 just before the last byte of the request. The
  // last byte belongs to the channel, as the requests with 0x42 in the next test show.
  EXPECT_EQ(b.sensor(kA).pin(), 1234u);

  struct Case {
    const char* what;
    Bytes request;
    bool answered;
  };
  const Case cases[] = {
      {"identify without PIN", addressed(kA, kIdentify, 0), false},
      {"identify with another PIN", addressed(kA, kIdentify, 1235), false},
      {"settings read without PIN", addressed(kA, Bytes{0x0B, 0x00}, 0), false},
      {"logging without PIN", addressed(kA, Bytes{0x07, 0x01}, 0), false},
      {"identify with the PIN", addressed(kA, kIdentify, 1234), true},
      {"settings read with the PIN", addressed(kA, Bytes{0x0B, 0x00}, 1234), true},
      {"probe without PIN", broadcast(kProbe, 0), true},
      {"scan without PIN", broadcast(kScan, 0), true},
  };
  // All cases share one Bench, since the sensor must keep its new PIN and its count of refused
  // requests must add up across them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool heard = false;
    // The broadcast cases also bring replies from kB and kC, so the number of frames proves
    // nothing here. Only a frame sent by kA counts as heard.
    for (const SensorFrame& f : b.exchange(c.request, 600)) heard = heard || f.sender == kA;
    EXPECT_EQ(heard, c.answered);
  }
  // Matches the four cases that expect silence. The probe and the scan with PIN 0 are answered and
  // do not add to the count.
  EXPECT_EQ(b.sensor(kA).wrong_pin_ignored(), 4u);

  // Exclusion needs no PIN either; with the PIN the sensor takes PIN 0 (none) again.
  b.confirmed_broadcast(exclude({kA}));
  EXPECT_TRUE(b.sensor(kA).excluded());
  // The request must still carry 1234, because the old PIN holds until this write is accepted. The
  // identify with PIN 0 that follows then proves the sensor is open again.
  got = b.exchange(addressed(kA, Bytes{0x0A, 0x41, 0, 0, 0, 0}, 1234));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(b.exchange(addressed(kA, kIdentify, 0)).size(), 1u);
}

TEST(SensorSetting, NewChannelMovesTheSensor) {
  Bench b(scenario_of(kThreeAndOneFar));
  // The acknowledgement still comes on the old channel.
  auto got = b.exchange(addressed(kC, Bytes{0x0A, 0x42, 0, 0, 0, 7}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8A, 0, 0x42}));
  EXPECT_EQ(b.sensor(kC).channel(), 7);
  // The sensor now listens on channel 7 while the stick is still on index 21, so the request goes
  // unheard. After changing a sensor's channel the stick has to be retuned before the next
  // exchange.
  EXPECT_TRUE(b.exchange(addressed(kC, kIdentify), 1000).empty());

  b.stick_command(0x09, {6}, 0x49);  // channel 7 is index 6
  got = b.exchange(addressed(kC, kIdentify));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(as_set(b.scan_window()), (std::set<uint32_t>{kC}));

  // Out of range: refused, the sensor stays.
  got = b.exchange(addressed(kC, Bytes{0x0A, 0x42, 0, 0, 0, 40}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8A, 2, 0x42}));
  // 40 is above the highest channel, 39, so status 2 comes back and the stored channel does not
  // move. The stick stays on index 6 and can still reach the sensor for the next request.
  EXPECT_EQ(b.sensor(kC).channel(), 7);

  // Channel 0 is the default channel, index 21, like channel 22.
  b.exchange(addressed(kC, Bytes{0x0A, 0x42, 0, 0, 0, 0}));
  b.stick_command(0x09, {21}, 0x49);
  EXPECT_EQ(b.exchange(addressed(kC, kIdentify)).size(), 1u);
}

// ---- settings ------------------------------------------------------------------------------

const char* const kSettingsSensors = R"([
  {"address": 1,
   "defaults": {"right_sensitivity": 8, "left_sensitivity": 9, "flag_bit0": true, "switch_out": false,
                "vibration_detection": true, "volume_control": false, "peak_limit": -45,
                "speed_level": 50, "sample_time_low": 1000, "sample_time_high": 200,
                "special_mode": 1, "approaching_only": false},
   "settings": {"right_enable": true, "left_enable": false, "right_sensitivity": 12,
                "left_sensitivity": 17, "flag_bit0": false, "switch_out": true,
                "vibration_detection": false, "volume_control": true, "peak_limit": -60,
                "speed_level": 110, "sample_time_low": 65535, "sample_time_high": 300,
                "special_mode": 0, "approaching_only": true}},
  {"address": 2, "advanced_reply_length": 28, "firmware": "3.0.4"}
])";

TEST(SensorSettings, ReadsGiveCurrentValuesAndDefaultsBigEndian) {
  Bench b(scenario_of(kSettingsSensors));
  auto got = b.exchange(addressed(1, Bytes{0x0B, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 17u);
  // Byte 2 holds the enable bits, 0x01 for right on and left off. After a zero byte come pairs of
  // 16-bit values, current then default: right 12 and 8, left 17 and 9.
  EXPECT_EQ(got[0].reply, (Bytes{0x8B, 0, 0x01, 0, 0, 12, 0, 8, 0, 17, 0, 9}));

  got = b.exchange(addressed(1, Bytes{0x0E, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 30u);
  // The flag bytes are current, then default: switch_out and volume_control give 0x0A, flag_bit0
  // and vibration_detection give 0x05. Signed limits are sent as 16-bit two's complement, so -60
  // is FF C4 and -45 is FF D3. In the mode bytes approaching_only is bit 0x10 and special_mode
  // sits in the low bits, which makes 0x10 now and 0x01 by default.
  EXPECT_EQ(got[0].reply, (Bytes{0x8E, 0,    0,    0x0A, 0x05, 0, 0,  //
                                 0xFF, 0xC4, 0xFF, 0xD3,              // peak -60, default -45
                                 0,    110,  0,    50,                // speed
                                 0xFF, 0xFF, 0x03, 0xE8,              // sample time low
                                 0x01, 0x2C, 0x00, 0xC8,              // sample time high
                                 0x10, 0x01}));                       // mode, default mode
}

TEST(SensorSettings, WritesAreStoredAndReadBack) {
  Bench b(scenario_of(kSettingsSensors));
  // Writes enable bits 0x03, right sensitivity 8 and left sensitivity 17 (0x11). A write carries
  // only current values; there is no field for the defaults.
  auto got = b.exchange(addressed(1, Bytes{0x0C, 0x40, 0x03, 0x00, 0x08, 0x00, 0x11}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8C, 0, 0}));
  got = b.exchange(addressed(1, Bytes{0x0B, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  // Only the current halves of the pairs have moved. The defaults 8 and 9 are as before, so a
  // later reset to defaults would still find them.
  EXPECT_EQ(got[0].reply, (Bytes{0x8B, 0, 0x03, 0, 0, 8, 0, 8, 0, 17, 0, 9}));

  // Carries the flags 0x0A, then peak -45, speed 50, low time 1000 and high time 200 as 16-bit
  // values, and last the mode byte 0x11, which is special mode 1 together with the
  // approaching_only bit.
  got = b.exchange(addressed(1, Bytes{0x0F, 0x40, 0x00, 0x0A, 0x00, 0xFF, 0xD3, 0x00, 0x32, 0x03,
                                      0xE8, 0x00, 0xC8, 0x11}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8F, 0, 0}));
  got = b.exchange(addressed(1, Bytes{0x0E, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  // Skips the code, the status and one zero byte so that the comparison starts at the flags. Each
  // value just written now appears next to its default, and where both are the same the pair
  // repeats, as in FF D3 FF D3.
  EXPECT_EQ(Bytes(got[0].reply.begin() + 3, got[0].reply.end()),
            (Bytes{0x0A, 0x05, 0,    0,    0xFF, 0xD3, 0xFF, 0xD3, 0,   50,   0,
                   50,   0x03, 0xE8, 0x03, 0xE8, 0,    200,  0,    200, 0x11, 0x01}));

  // A write of the wrong length changes nothing.
  got = b.exchange(addressed(1, Bytes{0x0C, 0x40, 0x00, 0x00, 0x09}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8C, 4, 0}));
  // The short write had 9 in the place of the right sensitivity. The value is still the 8 written
  // first, so the length is checked before any field is stored.
  EXPECT_EQ(b.sensor(1).settings().right_sensitivity, 8);
}

TEST(SensorSettings, OlderFirmwareAnswersWithoutTheModeBytes) {
  Bench b(scenario_of(kSettingsSensors));
  auto got = b.exchange(addressed(2, Bytes{0x0E, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  // Two bytes fewer than the 30 of the other sensor: the current and default mode at the end of
  // the reply are left out. A reader must go by the length and not expect those bytes.
  EXPECT_EQ(got[0].body.size(), 28u);
  EXPECT_EQ(got[0].reply[0], 0x8E);

  // It takes the write, but keeps no special mode.
  got = b.exchange(addressed(2, Bytes{0x0F, 0x40, 0x00, 0x02, 0x00, 0xFF, 0xD3, 0x00, 0x32, 0x03,
                                      0xE8, 0x00, 0xC8, 0x11}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x8F, 0, 0}));
  EXPECT_EQ(b.sensor(2).settings().flags, 0x02);
  // The write ended in mode byte 0x11 and was acknowledged with status 0, but the byte is dropped.
  // Success from such a sensor does not mean that the mode was stored.
  EXPECT_EQ(b.sensor(2).settings().mode, 0);
  got = b.exchange(addressed(2, Bytes{0x0E, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 28u);
  EXPECT_EQ(got[0].reply[3], 0x02);
}

// ---- logging -------------------------------------------------------------------------------

std::vector<std::string> lines_of(const Bytes& raw) {
  std::vector<std::string> out;
  std::string cur;
  for (uint8_t c : raw) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  // Text after the last newline is dropped: "a\nb" gives just "a". A timed read can end in the
  // middle of a line, and a half line would fail the checks on its format.
  return out;
}

// Both sensors log at the same rate and in the same format, so the address at the start of a line
// is the only thing that tells them apart.
const char* const kLoggers = R"([
  {"address": "0x0000000A", "log_lines_per_second": 10, "log_text": "{addr} [t={t}] left: {left} right: {right}"},
  {"address": "0x0000000B", "log_lines_per_second": 10, "log_text": "{addr} [t={t}] left: {left} right: {right}"}
])";

// Leaves transparent mode as the host does: silence, "+++", silence, then the 0x73 frame.
void leave_transparent(Bench& b) {
  // The stick accepts the escape only after 150 ms without a byte from the host. A shorter pause
  // would send the pluses over the air as data.
  b.host().sleep(150);
  b.host().write(std::string("+++"));
  // This wait also serves as the silence needed after the pluses, as the host sends nothing until
  // the frame arrives. Writing anything earlier would cancel the escape.
  const auto f = b.host().next_frame(1000);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->frame.type, 0x73);
}

TEST(SensorLogging, LinesReachTheHostInTransparentModeUntilTheEndByte) {
  Bench b(scenario_of(kLoggers));
  Host& host = b.host();
  // Logging is switched on in both sensors before the stick is addressed at one of them. Lines
  // from A alone then prove that the stick filters by address, not that B was quiet.
  for (uint32_t a : {0x0Au, 0x0Bu}) {
    const auto ack = b.exchange(addressed(a, Bytes{0x07, 0x01}));
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].reply, (Bytes{0x87, 0, 1}));
  }
  // In command mode the stick passes no raw bytes on.
  EXPECT_TRUE(host.read_for(500).empty());

  // Builds the bytes 11 0A 00 00 00: a mode byte for a single sensor, then its address in
  // little-endian order. The broadcast form further down is 13 00 and names no sensor.
  Bytes dest{0x11};
  const Bytes a = le32(0x0A);
  dest.insert(dest.end(), a.begin(), a.end());
  b.stick_command(0x11, dest, 0x51);
  // Addressing has to be set before this step. Once the stick is in transparent mode it passes
  // command frames on as plain data, so the filter could not be changed without the escape.
  b.stick_command(0x1B, {}, 0x5B);
  const auto lines = lines_of(host.read_for(1000));
  // Ten lines per second over one second give ten lines. One more or less is allowed because the
  // window can start or end in the middle of a line.
  ASSERT_GE(lines.size(), 9u);
  ASSERT_LE(lines.size(), 11u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.rfind("0000000A [t=", 0), 0u) << l;  // only the sensor the stick is addressed at
    EXPECT_NE(l.find("] left: "), std::string::npos) << l;
    EXPECT_NE(l.find(" right: "), std::string::npos) << l;
  }

  // In transparent mode this byte is relayed to the addressed sensor and ends its logging. Sensor
  // B, which the stick is not addressed at, goes on logging.
  host.write(Bytes{0x00});
  host.read_for(10);  // a line already on the way
  EXPECT_TRUE(host.read_for(1000).empty());
  EXPECT_FALSE(b.sensor(0x0A).logging());
  EXPECT_TRUE(b.sensor(0x0B).logging()) << "the end byte went to sensor A only";

  // Broadcast addressing: every logging sensor's lines come through, one 0x00 ends them all.
  leave_transparent(b);
  b.stick_command(0x11, {0x13, 0x00}, 0x51);
  b.stick_command(0x1B, {}, 0x5B);
  // The stick now passes on lines from every logging sensor, but A was stopped above, so B is the
  // only source left.
  const auto more = lines_of(host.read_for(500));
  ASSERT_FALSE(more.empty());
  for (const std::string& l : more) EXPECT_EQ(l.rfind("0000000B [t=", 0), 0u) << l;
  host.write(Bytes{0x00});
  host.read_for(10);
  EXPECT_TRUE(host.read_for(1000).empty());
  EXPECT_FALSE(b.sensor(0x0B).logging());
}

TEST(SensorLogging, LoggingOffAndBadValues) {
  Bench b(scenario_of(kLoggers));
  b.exchange(addressed(0x0A, Bytes{0x07, 0x01}));
  EXPECT_TRUE(b.sensor(0x0A).logging());
  auto got = b.exchange(addressed(0x0A, Bytes{0x07, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x87, 0, 0}));
  EXPECT_FALSE(b.sensor(0x0A).logging());
  got = b.exchange(addressed(0x0A, Bytes{0x07, 0x05}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x87, 2, 5}));
  EXPECT_FALSE(b.sensor(0x0A).logging());
  // With logging off for this sensor and never started for the other, nothing may remain
  // scheduled. A log timer that survived the switch-off would show up here as a next event.
  EXPECT_FALSE(b.medium().next_event_us().has_value()) << "no timers left running";
}

// ---- bootloader and flash ------------------------------------------------------------------

TEST(SensorFlash, SwitchEraseBlocksFinish) {
  // 1024 bytes of flash hold eight blocks of 128, numbered 0 to 7. Block 8 would start at byte
  // 1024, which makes it the first one beyond the end.
  Bench b(scenario_of(R"([{"address": 1, "erase_ms": 1200, "flash_bytes": 1024}])"));
  // An exchange without a reply returns empty bytes here, so the caller's comparison fails with a
  // readable message instead of reading a frame that is not there.
  auto ask = [&](const Bytes& payload) {
    const auto got = b.exchange(addressed(1, payload));
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Bytes{} : got[0].reply;
  };
  EXPECT_EQ(ask(command(0x32)), (Bytes{0x85, 0, 0x32}));
  EXPECT_TRUE(b.sensor(1).in_bootloader());
  b.host().sleep(500);  // the restart into the bootloader
  const auto scan = b.exchange(broadcast(kScan), 500);
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0].body[19] & 0x80, 0x80) << "the scan reply says bootloader";
  EXPECT_TRUE(b.exchange(addressed(1, kIdentify), 500).empty()) << "no application to identify";

  EXPECT_EQ(ask(block_request(0, 0x10)), (Bytes{0x88, 3, 0})) << "not erased";
  EXPECT_EQ(ask(command(0x34)), (Bytes{0x85, 3, 0x34})) << "no erase started";
  // From here until the erase has run its 1200 ms, a state query and a block write both answer
  // status 1. Before the erase both answered status 3, so a sender can tell waiting from a missing
  // step.
  EXPECT_EQ(ask(command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
  EXPECT_EQ(ask(command(0x34)), (Bytes{0x85, 1, 0x34}));
  EXPECT_EQ(ask(block_request(0, 0x10)), (Bytes{0x88, 1, 0})) << "busy while erasing";
  b.host().sleep(1200);
  EXPECT_EQ(ask(command(0x34)), (Bytes{0x85, 0, 0x34}));

  EXPECT_EQ(ask(block_request(0, 0x10)), (Bytes{0x88, 0, 0}));
  EXPECT_EQ(ask(block_request(1, 0x20)), (Bytes{0x88, 0, 0}));
  // Sending a block twice is accepted when the contents match, which lets a sender repeat one
  // whose acknowledgement was lost. Different contents for the same block get status 5 and need a
  // new erase.
  EXPECT_EQ(ask(block_request(1, 0x20)), (Bytes{0x88, 0, 0})) << "the same block again";
  EXPECT_EQ(ask(block_request(1, 0x30)), (Bytes{0x88, 5, 0})) << "over bytes not erased";
  EXPECT_EQ(ask(block_request(3, 0x40)), (Bytes{0x88, 0, 0}));
  EXPECT_EQ(ask(block_request(8, 0x40)), (Bytes{0x88, 5, 0})) << "beyond the flash";
  Bytes short_block = block_request(4, 0);
  short_block.pop_back();
  EXPECT_EQ(ask(short_block), (Bytes{0x88, 4, 0}));

  EXPECT_EQ(ask(command(0x35)), (Bytes{0x85, 0, 0x35}));
  EXPECT_TRUE(b.sensor(1).in_bootloader()) << "loose blocks are no image to run";
  const Bytes& flash = b.sensor(1).flash();
  // The flash seen here ends with the highest block written and not at its capacity: block 3 was
  // the last, so (3 + 1) * 128 = 512 bytes. Neither the refused block 8 nor the short block 4 made
  // it longer.
  ASSERT_EQ(flash.size(), 512u);
  const Bytes b0 = block_request(0, 0x10), b1 = block_request(1, 0x20), b3 = block_request(3, 0x40);
  // The first four bytes of a block request are its header, so the data to compare starts at
  // offset 4.
  EXPECT_TRUE(std::equal(b0.begin() + 4, b0.end(), flash.begin()));
  EXPECT_TRUE(std::equal(b1.begin() + 4, b1.end(), flash.begin() + 128));
  // Block 2 was never sent. Its place must read as erased flash, 0xFF, and not as zeros.
  EXPECT_TRUE(
      std::all_of(flash.begin() + 256, flash.begin() + 384, [](uint8_t v) { return v == 0xFF; }));
  EXPECT_TRUE(std::equal(b3.begin() + 4, b3.end(), flash.begin() + 384));
}

TEST(SensorFlash, BroadcastProgrammingReachesEverySensor) {
  Bench b(scenario_of(R"([{"address": 1, "erase_ms": 1000}, {"address": 2, "erase_ms": 1000},
                          {"address": 3, "bootloader": true}])"));
  b.confirmed_broadcast(command(0x32, 0, 0, 0, 0x06));
  b.host().sleep(2000);
  b.confirmed_broadcast(command(0x33, 2, 0x28, 0x10, 0x06));
  // Broadcast steps get no sensor replies, so there is no erase state to poll. The sender has to
  // wait out the slowest sensor, or its blocks would arrive during an erase and be refused.
  b.host().sleep(4000);
  b.confirmed_broadcast(block_request(0, 0x55, 0x09));
  b.confirmed_broadcast(block_request(2, 0x66, 0x09));
  EXPECT_TRUE(sensor_frames(b.host(), 500).empty()) << "broadcast blocks are not acknowledged";
  b.confirmed_broadcast(command(0x35, 0, 0, 0, 0x06));
  for (uint32_t a : {1u, 2u, 3u}) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(b.sensor(a).in_bootloader()) << "two loose blocks are no image";
    EXPECT_EQ(b.sensor(a).blocks_written(), 2u);
    // Blocks 0 and 2 were sent, so the flash reaches (2 + 1) * 128 = 384 bytes although only two
    // blocks were written.
    EXPECT_EQ(b.sensor(a).flash().size(), 384u);
  }
}

TEST(SensorFlash, FinishWithoutAnyBlockStaysInTheBootloader) {
  Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 0}])"));
  b.exchange(addressed(1, command(0x33, 2, 0x28, 0x10)));
  const auto got = b.exchange(addressed(1, command(0x35)));
  ASSERT_EQ(got.size(), 1u);
  // Status 0 says that the command was accepted, not that an application runs. Whether the sensor
  // left its bootloader has to be checked separately, here on the model and elsewhere with a scan.
  EXPECT_EQ(got[0].reply, (Bytes{0x85, 0, 0x35}));
  EXPECT_TRUE(b.sensor(1).in_bootloader());
}

// ---- the bootloader's restarts and the image it starts -------------------------------------

TEST(SensorBootloader, Crc32OracleHasTheCheckValue) {
  const std::string digits = "123456789";
  // This is the well-known CRC-32 result for the digits 1 to 9. It ties the helper to the
  // standard, so an error in it cannot pass for an error in the sensor model.
  EXPECT_EQ(crc32_bitwise(Bytes(digits.begin(), digits.end()), 0), 0xCBF43926u);
}

TEST(SensorBootloader, SwitchIsASilentRestartThenTheScanShowsTheBit) {
  Bench b(scenario_of(R"([{"address": 1, "firmware": "3.2.1", "build": 272, "switch_ms": 400}])"));
  EXPECT_EQ(scanned_version(b), (Bytes{0x03, 2, 1, 0x10, 0x01}));
  const uint64_t t0 = b.host().now();
  EXPECT_EQ(ack_of(b, 1, command(0x32)), (Bytes{0x85, 0, 0x32})) << "acknowledged first";
  // The scan goes out before the 400 ms restart is over and is lost for good; the sensor does not
  // answer it later. By the end of its window the restart is done, as the next check confirms, so
  // the second scan is answered.
  EXPECT_EQ(scanned_version(b), Bytes{}) << "silent while it restarts";
  EXPECT_GE(b.host().now() - t0, 400'000u);
  EXPECT_EQ(scanned_version(b), (Bytes{0x83, 2, 1, 0x10, 0x01}));
  EXPECT_EQ(ack_of(b, 1, kIdentify), Bytes{}) << "no application to identify";
}

TEST(SensorBootloader, EraseStateIsBusyUntilTheEraseIsDone) {
  struct Case {
    const char* name;
    const char* faults;
    uint32_t poll_after_ms;  // after the erase's acknowledgement window of 100 ms
    uint8_t state;
  };
  // The sleep comes on top of the 100 ms spent on the acknowledgement. 2850 + 100 = 2950 ms is
  // just short of the 3000 ms erase and still busy, while 2950 + 100 = 3050 ms is past it and
  // done.
  const Case cases[] = {
      {"just started", "{}", 0, 1},
      {"shortly before the end", "{}", 2850, 1},
      {"after the end", "{}", 2950, 0},
      {"an erase that never ends", R"({"erase_never_ends": true})", 60'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 3000, "faults": )" +
                        std::string(c.faults) + "}]"));
    EXPECT_EQ(ack_of(b, 1, command(0x34)), (Bytes{0x85, 3, 0x34})) << "no erase yet";
    EXPECT_EQ(ack_of(b, 1, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
    b.host().sleep(c.poll_after_ms);
    EXPECT_EQ(ack_of(b, 1, command(0x34)), (Bytes{0x85, c.state, 0x34}));
  }
}

TEST(SensorBootloader, FinishRestartsIntoTheImageTheFlashHolds) {
  const Bytes good = firmware_file(6, 0x11, {2});  // block 2 is empty and never sent
  char crc[16];
  // The first four bytes of the file hold its CRC in little-endian order. The scenario's image
  // list names images by that number, so it is read from the file and not typed in.
  std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(load_le32(good.data())));
  Bytes damaged = good;
  // Byte 500 lies in block 3, which covers 384 to 511. The CRC field is left alone, so the image
  // is still listed by number but its contents no longer match.
  damaged[500] ^= 0x01;  // after the CRC was taken
  Bytes debug = good;
  // Overwrites the CRC field with a marker. Such an image is not started, even where the list
  // takes any CRC with "*".
  std::copy_n("SDEM", 4, debug.begin());
  struct Case {
    const char* name;
    std::string images;
    Bytes file;
    std::set<uint16_t> leave_out;
    Bytes scanned;  // bytes 19..23 of the scan reply after the restart
  };
  const std::string known =
      std::string(R"([{"crc": ")") + crc + R"(", "firmware": "2.3.4", "build": 300}])";
  // A started image shows its listed version without bit 0x80: 2.3.4 with build 300 (0x012C) gives
  // 02 03 04 2C 01. An entry without a build keeps the sensor's 272. An image that is not started
  // leaves the old version 3.2.1 with the bit set, so its first byte is 0x83.
  const Case cases[] = {
      {"known image, with an empty block skipped", known, good, {}, {0x02, 3, 4, 0x2C, 0x01}},
      {"any intact image",
       R"([{"crc": "*", "firmware": "4.0.1"}])",
       good,
       {},
       {0x04, 0, 1, 0x10, 0x01}},
      {"unknown image",
       R"([{"crc": "0x12345678", "firmware": "2.3.4"}])",
       good,
       {},
       {0x83, 2, 1, 0x10, 0x01}},
      {"damaged image", known, damaged, {}, {0x83, 2, 1, 0x10, 0x01}},
      {"incomplete image", known, good, {4}, {0x83, 2, 1, 0x10, 0x01}},
      {"the training image of qorvemo-sim --write-firmware",
       R"([{"crc": "*", "firmware": "4.0.1"}])",
       training_image(6),
       {},
       {0x04, 0, 1, 0x10, 0x01}},
      {"debug image",
       R"([{"crc": "*", "firmware": "4.0.1"}])",
       debug,
       {},
       {0x83, 2, 1, 0x10, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "firmware": "3.2.1", "build": 272,
                             "erase_ms": 400, "restart_ms": 800, "images": )" +
                        c.images + "}]"));
    erase_and_send(b, 1, c.file, c.leave_out);
    const SimSensor* s = b.rig().sensor(1);
    ASSERT_NE(s, nullptr);
    // With a block left out the flash cannot equal the file, so that case skips the comparison. A
    // skipped empty block is no obstacle, since erased flash reads the same as the empty block in
    // the file.
    if (c.leave_out.empty()) {
      EXPECT_EQ(s->flash_read(0, c.file.size()), c.file);
    }
    EXPECT_TRUE(all_ff(s->flash_read(2 * 128, 128), 0, 128)) << "the gap stays erased";
    EXPECT_EQ(ack_of(b, 1, command(0x35)), (Bytes{0x85, 0, 0x35}));
    EXPECT_EQ(scanned_version(b), Bytes{}) << "silent while it restarts";
    // The acknowledgement and the unanswered scan have used up part of the 800 ms restart. These
    // 300 ms take the clock past its end, so the next scan is heard.
    b.host().sleep(300);
    EXPECT_EQ(scanned_version(b), c.scanned);
  }
}

// ---- bootloader faults ---------------------------------------------------------------------

TEST(SensorBootloaderFaults, ChosenBlocksAnswerBusyOrAnErrorOrLoseTheirAcknowledgement) {
  const Bytes file = firmware_file(4, 0x21);
  struct Case {
    const char* name;
    const char* faults;
    uint16_t block;
    std::vector<Bytes> answers;  // to the same block sent again and again
    bool lands;
  };
  // An entry without a count repeats its status every time; with a count it gives way to the
  // normal answer afterwards. An empty answer stands for silence. A status from the fault keeps
  // the block out of the flash, while a lost acknowledgement comes after the write, so the block
  // is there already.
  const Case cases[] = {
      {"busy twice",
       R"({"block_status": [{"blocks": 2, "status": 1, "count": 2}]})",
       2,
       {{0x88, 1, 0}, {0x88, 1, 0}, {0x88, 0, 0}},
       true},
      {"an error every time",
       R"({"block_status": [{"blocks": [1, 2], "status": 7}]})",
       2,
       {{0x88, 7, 0}, {0x88, 7, 0}, {0x88, 7, 0}},
       false},
      {"an error once",
       R"({"block_status": [{"blocks": [2], "status": 9, "count": 1}]})",
       2,
       {{0x88, 9, 0}, {0x88, 0, 0}},
       true},
      {"acknowledgement lost once",
       R"({"lose_replies": {"blocks": [2], "count": 1}})",
       2,
       {{}, {0x88, 0, 0}},
       true},
      {"other blocks are untouched",
       R"({"block_status": [{"blocks": 3, "status": 7}]})",
       2,
       {{0x88, 0, 0}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 0, "faults": )" +
                        std::string(c.faults) + "}]"));
    ASSERT_EQ(ack_of(b, 1, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
    // Block 0 is named by none of the faults, so its clean acknowledgement shows that a fault
    // stays with the blocks it lists.
    ASSERT_EQ(ack_of(b, 1, block_of(file, 0)), (Bytes{0x88, 0, 0}));
    for (const Bytes& want : c.answers) EXPECT_EQ(ack_of(b, 1, block_of(file, c.block)), want);
    const Bytes landed = b.rig().sensor(1)->flash_read(c.block * 128u, 128);
    if (c.lands) {
      EXPECT_EQ(landed, Bytes(file.begin() + c.block * 128, file.begin() + (c.block + 1) * 128));
    } else {
      EXPECT_TRUE(all_ff(landed, 0, 128));
    }
  }
}

TEST(SensorBootloaderFaults, LostAcknowledgementsAtRandomRepeatWithTheSeed) {
  const Bytes file = firmware_file(24, 0x31);
  // The fault is limited to request 0x08, so the erase is always acknowledged and only block
  // replies can vanish. The string holds one character per block, 'x' for silence, which makes
  // whole runs easy to compare.
  auto lost_pattern = [&](uint64_t seed) {
    Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 0,
                             "faults": {"lose_replies": {"requests": ["0x08"], "probability": 0.3}}}])",
                        seed));
    EXPECT_EQ(ack_of(b, 1, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
    std::string pattern;
    for (uint16_t n = 0; n < 24; ++n)
      pattern += ack_of(b, 1, block_of(file, n)).empty() ? 'x' : '.';
    // Only acknowledgements are lost, never the writes themselves. Silence after a block therefore
    // does not mean that it is missing.
    EXPECT_EQ(b.rig().sensor(1)->flash_read(0, file.size()), file) << "every block landed";
    EXPECT_EQ(b.rig().sensor(1)->replies_lost(),
              static_cast<unsigned>(std::count(pattern.begin(), pattern.end(), 'x')));
    return pattern;
  };
  const std::string first = lost_pattern(5);
  EXPECT_NE(first.find('x'), std::string::npos) << first;
  EXPECT_NE(first.find('.'), std::string::npos) << first;
  EXPECT_EQ(lost_pattern(5), first);
}

TEST(SensorBootloaderFaults, PowerCutAtABlockReturnsInTheBootloaderWithoutErase) {
  const Bytes file = firmware_file(4, 0x41);
  Bench b(scenario_of(R"([{"address": 1, "bootloader": true, "erase_ms": 0, "firmware": "3.2.1",
                           "build": 272, "faults": {"power_cut": {"block": 2, "off_ms": 3000}}}])"));
  ASSERT_EQ(ack_of(b, 1, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
  EXPECT_EQ(ack_of(b, 1, block_of(file, 0)), (Bytes{0x88, 0, 0}));
  EXPECT_EQ(ack_of(b, 1, block_of(file, 1)), (Bytes{0x88, 0, 0}));
  // The power goes as block 2 arrives: there is no acknowledgement and, as the flash check below
  // shows, nothing of the block is written.
  EXPECT_EQ(ack_of(b, 1, block_of(file, 2)), Bytes{}) << "the power goes";
  b.host().sleep(2500);
  EXPECT_EQ(scanned_version(b), Bytes{}) << "still without power";
  EXPECT_EQ(scanned_version(b), (Bytes{0x83, 2, 1, 0x10, 0x01}));
  // Blocks 0 and 1 survive the cut but the erase permission does not. A sender cannot simply go on
  // with block 2; it has to erase and start over.
  EXPECT_EQ(ack_of(b, 1, block_of(file, 2)), (Bytes{0x88, 3, 0})) << "no erase in force";
  const SimSensor& s = b.sensor(1);
  EXPECT_EQ(s.flash_read(0, 256), Bytes(file.begin(), file.begin() + 256));
  EXPECT_TRUE(all_ff(s.flash_read(256, 256), 0, 256));
  // Once only: after a new erase the same block lands.
  ASSERT_EQ(ack_of(b, 1, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
  EXPECT_EQ(ack_of(b, 1, block_of(file, 2)), (Bytes{0x88, 0, 0}));
}

TEST(SensorBootloaderFaults, RefusedSwitchAndASensorGoneAfterTheFinish) {
  const Bytes file = firmware_file(2, 0x51);
  Bench b(scenario_of(R"([{"address": 1, "faults": {"deny": {"0x05:0x32": 4}}},
                          {"address": 2, "bootloader": true, "erase_ms": 0,
                           "images": [{"crc": "*", "firmware": "4.0.0"}],
                           "faults": {"gone_after_finish": true}}])"));
  // The fault's key joins the request type 0x05 and the command code 0x32, so only the switch is
  // refused. The identify that follows is also of type 0x05 and passes.
  EXPECT_EQ(ack_of(b, 1, command(0x32)), (Bytes{0x85, 4, 0x32}));
  EXPECT_EQ(ack_of(b, 1, kIdentify), (Bytes{0x85, 0, 3})) << "no restart: it still runs";
  EXPECT_FALSE(b.sensor(1).in_bootloader());

  erase_and_send(b, 2, file);
  EXPECT_EQ(ack_of(b, 2, command(0x35)), (Bytes{0x85, 0, 0x35})) << "acknowledged first";
  // A minute is far longer than a restart takes, so the silence afterwards means that the sensor
  // is gone and not merely slow.
  b.host().sleep(60'000);
  EXPECT_EQ(ack_of(b, 2, command(0x34)), Bytes{});
  const auto scan = b.exchange(broadcast(kScan), 500);
  ASSERT_EQ(scan.size(), 1u);
  EXPECT_EQ(scan[0].sender, 1u) << "only the other sensor answers";
}

// ---- faults --------------------------------------------------------------------------------

TEST(SensorFaults, LostRequestsAndLostReplies) {
  Bench b(scenario_of(R"([
    {"address": 1, "faults": {"lose_requests": {"count": 2, "requests": ["0x05"]}}},
    {"address": 2, "faults": {"lose_replies": {"count": 1, "requests": ["0x0A"]}}}
  ])"));
  EXPECT_TRUE(b.exchange(addressed(1, kIdentify), 2000).empty());
  EXPECT_TRUE(b.exchange(addressed(1, kIdentify), 2000).empty());
  EXPECT_EQ(b.exchange(addressed(1, kIdentify)).size(), 1u);
  EXPECT_EQ(b.sensor(1).requests_lost(), 2u);
  // Three identify requests were sent but only the third was carried out. A lost request differs
  // from a lost reply, where the command has already taken effect.
  EXPECT_EQ(b.sensor(1).commands_done(3), 1u) << "a lost request has no effect";

  // The setting's acknowledgement is lost, but the new PIN is in force.
  EXPECT_TRUE(b.exchange(addressed(2, Bytes{0x0A, 0x41, 0, 0, 77, 0}), 600).empty());
  EXPECT_EQ(b.sensor(2).replies_lost(), 1u);
  // PIN 0 worked until the unacknowledged write. Silence here and an answer to PIN 77 below prove
  // that the write was applied.
  EXPECT_TRUE(b.exchange(addressed(2, kIdentify, 0), 500).empty());
  EXPECT_EQ(b.exchange(addressed(2, kIdentify, 77)).size(), 1u);
}

TEST(SensorFaults, DenialsAnswerWithTheStatusAndChangeNothing) {
  // The keys show how far a denial reaches: "0x05" covers every command of that type, "0x05:0x32"
  // a single code. A plain number denies without end, while an object can add a count after which
  // the sensor answers for itself.
  Bench b(scenario_of(R"([
    {"address": 1, "faults": {"deny": {"0x05": 3}}},
    {"address": 2, "faults": {"deny": {"0x05:0x32": 3, "0x0E": 6, "0x08": {"status": 1, "count": 2}}},
     "bootloader": false, "erase_ms": 0}
  ])"));
  auto got = b.exchange(addressed(1, kIdentify));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x85, 3, 3}));
  EXPECT_EQ(b.sensor(1).commands_done(3), 0u);

  got = b.exchange(addressed(2, command(0x32)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reply, (Bytes{0x85, 3, 0x32}));
  EXPECT_FALSE(b.sensor(2).in_bootloader());
  EXPECT_EQ(b.exchange(addressed(2, kIdentify))[0].reply, (Bytes{0x85, 0, 3}))
      << "other codes pass";
  got = b.exchange(addressed(2, Bytes{0x0E, 0x00}));
  ASSERT_EQ(got.size(), 1u);
  // A denied read is cut to code, status and echo. None of the settings fields follow, so a reader
  // must look at the status before it parses them.
  EXPECT_EQ(got[0].reply, (Bytes{0x8E, 6, 0}));

  // "busy" twice, then the sensor's own answer: it is not in its bootloader.
  EXPECT_EQ(b.exchange(addressed(2, block_request(0, 1)))[0].reply, (Bytes{0x88, 1, 0}));
  EXPECT_EQ(b.exchange(addressed(2, block_request(0, 1)))[0].reply, (Bytes{0x88, 1, 0}));
  EXPECT_EQ(b.exchange(addressed(2, block_request(0, 1)))[0].reply, (Bytes{0x88, 3, 0}));
}

TEST(SensorFaults, DuplicatesImpostorsWrongEchoesAndLateReplies) {
  Bench b(scenario_of(R"([
    {"address": 1, "faults": {"duplicate_replies": {"gap_ms": 4}}},
    {"address": 2, "faults": {"impostor": {"address": "0x99", "rssi": 20, "requests": ["0x05"]}}},
    {"address": 3, "faults": {"wrong_echo": {"count": 1}}},
    {"address": 4, "channel": 9, "reply_delay_ms": 700},
    {"address": 5, "channel": 9, "reply_delay_ms": 2100}
  ])"));
  auto got = b.exchange(addressed(1, kIdentify));
  ASSERT_EQ(got.size(), 2u);
  // Both copies are identical, so a host that counts replies has to recognise the second as a
  // repeat. The gap is checked to half a millisecond around the configured 4 ms.
  EXPECT_EQ(got[0].reply, got[1].reply);
  EXPECT_NEAR(static_cast<double>(got[1].t_us - got[0].t_us), 4000.0, 500.0);

  got = b.exchange(addressed(2, kIdentify));
  ASSERT_EQ(got.size(), 2u);
  // The impostor's reply comes first and looks like a proper acknowledgement; only the sender
  // address gives it away. A host that takes the first matching reply without checking the sender
  // would be fooled.
  EXPECT_EQ(got[0].sender, 0x99u);
  EXPECT_EQ(got[0].rssi, 20);
  EXPECT_EQ(got[0].reply, (Bytes{0x85, 0, 3}));
  EXPECT_EQ(got[1].sender, 2u);
  EXPECT_EQ(b.exchange(addressed(2, Bytes{0x0B, 0})).size(), 1u) << "only the listed requests";

  // A wrong echo is the right one with all bits flipped: 3 becomes 0xFC. The count of 1 makes the
  // next exchange normal again.
  EXPECT_EQ(b.exchange(addressed(3, kIdentify))[0].reply, (Bytes{0x85, 0, 0xFC}));
  EXPECT_EQ(b.exchange(addressed(3, kIdentify))[0].reply, (Bytes{0x85, 0, 3}));

  b.stick_command(0x09, {8}, 0x49);
  b.host().write(broadcast(kScan));
  const uint64_t t0 = b.host().now();
  // Reads for 2500 ms so that the reply delayed by 2100 ms is still seen. The usual scan window of
  // 500 ms would miss both sensors.
  got = sensor_frames(b.host(), 2500);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].sender, 4u);
  EXPECT_NEAR(static_cast<double>(got[0].t_us - t0), 700'000.0, 5'000.0);
  EXPECT_EQ(got[1].sender, 5u);
  EXPECT_GT(got[1].t_us - t0, 2'000'000u);
}

TEST(SensorFaults, RandomLossRepeatsWithTheSeed) {
  auto pattern = [](uint64_t seed) {
    // A bare number as the fault is short for its probability, so about half of the replies
    // vanish. The limits of 5 and 25 around the expected 15 of 30 are wide, as they only rule out
    // a fault that hits hardly ever or nearly always.
    Bench b(scenario_of(R"([{"address": 1, "faults": {"lose_replies": 0.5}}])", seed));
    std::string answered;
    for (int i = 0; i < 30; ++i)
      answered += b.exchange(addressed(1, kIdentify), 50).empty() ? '-' : 'x';
    return answered;
  };
  const std::string first = pattern(5);
  const auto hits = std::count(first.begin(), first.end(), 'x');
  EXPECT_GT(hits, 5);
  EXPECT_LT(hits, 25);
  EXPECT_EQ(pattern(5), first);
  EXPECT_NE(pattern(6), first);
}

TEST(SensorFaults, SharedFaultsMergeWithEachSensorsOwn) {
  Bench b(scenario_of(R"([
    {"address": 1},
    {"address": 2, "faults": {"wrong_echo": 1.0}},
    {"address": 3, "faults": {"deny": {}}}
  ])",
                      1, R"("sensor_defaults": {"rssi": 33, "faults": {"deny": {"0x05": 9}}},)"));
  EXPECT_EQ(b.exchange(addressed(1, kIdentify))[0].reply, (Bytes{0x85, 9, 3}));
  // Status 9 comes from the shared denial and the flipped echo from the sensor's own fault. Naming
  // one fault for a sensor therefore leaves the other shared ones in force.
  EXPECT_EQ(b.exchange(addressed(2, kIdentify))[0].reply, (Bytes{0x85, 9, 0xFC}));
  const auto got = b.exchange(addressed(3, kIdentify));
  // The sensor's own empty "deny" replaces the shared one as a whole, which is how a sensor opts
  // out of it. Its rssi of 33 still comes from the shared defaults.
  EXPECT_EQ(got[0].reply, (Bytes{0x85, 0, 3}));
  EXPECT_EQ(got[0].rssi, 33);
}

// ---- scenario files and the sensors' schema ------------------------------------------------

TEST(SensorScenarios, DemoHasSensorsOnThreeChannels) {
  Bench b(load_file("demo.json"));
  std::map<uint8_t, int> per_index;
  int bootloaders = 0, pins = 0, older = 0;
  for (const SimSensor& s : b.medium().sensors()) {
    ++per_index[s.channel_index()];
    bootloaders += s.in_bootloader();
    pins += s.pin() != 0;
    older += s.config().advanced_reply_length == 28;
  }
  EXPECT_EQ(per_index, (std::map<uint8_t, int>{{21, 4}, {4, 2}, {11, 1}}));
  EXPECT_EQ(bootloaders, 1);
  EXPECT_EQ(pins, 1);
  EXPECT_EQ(older, 1);

  // A probe on each channel finds exactly those.
  for (const auto& [index, count] : per_index) {
    SCOPED_TRACE(int{index});
    b.stick_command(0x09, {index}, 0x49);
    // The count includes the sensors with a PIN or in the bootloader, because a probe is answered
    // by both. A scan or probe on one channel alone would find just part of the demo.
    EXPECT_EQ(b.exchange(broadcast(kProbe), 500).size(), static_cast<size_t>(count));
  }
}

TEST(SensorScenarios, CrowdIsFoundInExclusionCycles) {
  Bench b(load_file("crowd.json"));
  ASSERT_EQ(b.medium().sensors().size(), 25u);
  b.confirmed_broadcast(kOpenScan);
  std::set<uint32_t> found;
  int cycles = 0;
  // Runs until a scan stays silent. A sensor heard but left out of the list of 21 answers again in
  // the next cycle, and the set absorbs the repeat. If all 25 are heard at once, 21 are excluded,
  // then 4, which makes two cycles.
  for (;;) {
    const auto heard = b.scan_window();
    if (heard.empty()) break;
    ++cycles;
    found.insert(heard.begin(), heard.end());
    // Exclude at most 21 per cycle, as the host's list allows.
    std::vector<uint32_t> some(heard.begin(), heard.begin() + std::min<size_t>(heard.size(), 21));
    b.confirmed_broadcast(exclude(some));
    // Stops the test if exclusion ever fails to silence the sensors; without it the loop would not
    // end.
    ASSERT_LT(cycles, 10);
  }
  EXPECT_EQ(found.size(), 25u);
  EXPECT_GE(cycles, 2);
}

TEST(SensorScenarios, FaultsFileLoadsEveryFault) {
  const Scenario s = load_file("faults.json");
  std::vector<SensorConfig> sensors;
  std::string error;
  ASSERT_TRUE(parse_sensors(s.sensors, s.sensor_defaults, &sensors, &error)) << error;
  ASSERT_EQ(sensors.size(), 8u);
  EXPECT_TRUE(sensors[0].faults.lose_requests.enabled);
  EXPECT_TRUE(sensors[1].faults.lose_replies.enabled);
  EXPECT_EQ(sensors[2].faults.deny.size(), 3u);
  EXPECT_TRUE(sensors[3].faults.duplicate_replies.enabled);
  EXPECT_EQ(sensors[4].faults.impostor.address, 0x5000FFFFu);
  EXPECT_EQ(sensors[5].faults.wrong_echo.count, 3u);
  // A single number in the file sets both ends of the delay range, and 700 ms is stored as 700000
  // microseconds.
  EXPECT_EQ(sensors[6].reply_delay_us, std::make_pair(700'000u, 700'000u));
  // The shared loss of scan replies stays in every sensor that does not name its own.
  EXPECT_TRUE(sensors[0].faults.lose_replies.enabled);
  // This sensor names its own loss of replies, so its own probability must win over the shared
  // one.
  EXPECT_DOUBLE_EQ(sensors[1].faults.lose_replies.probability, 0.33);
}

TEST(SensorScenarios, MistakesInTheSensorsAreRefusedWithTheirPlace) {
  struct Case {
    const char* json;
    const char* error_starts;
  };
  // Each message begins with the path to the mistake, list positions counted from 0, then the
  // reason. A limit is named where a number breaks one, so a person can correct the scenario by
  // hand.
  const Case cases[] = {
      {R"({"sensors": [{}]})", "sensors[0]: needs an address"},
      {R"({"sensors": [{"address": 1, "channel": 40}]})", "sensors[0].channel: must be at most 39"},
      {R"({"sensors": [{"address": 1}, {"address": "0x1"}]})",
       "sensors[1].address: used by an earlier"},
      {R"({"sensors": [{"address": 1, "firmware": "32.0.0"}]})",
       "sensors[0].firmware: major must be at most 31"},
      {R"({"sensors": [{"address": 1, "setings": {}}]})", "sensors[0].setings: unknown key"},
      {R"({"sensors": [{"address": 1, "settings": {"peak_limit": -40000}}]})",
       "sensors[0].settings.peak_limit: must be at least -32768"},
      {R"({"sensors": [{"address": 1, "advanced_reply_length": 31}]})",
       "sensors[0].advanced_reply_length: must be at most 30"},
      {R"({"sensors": [{"address": 1, "faults": {"deny": {"0x01": 3}}}]})",
       "sensors[0].faults.deny.0x01: this request gets no status"},
      {R"({"sensors": [{"address": 1, "faults": {"deny": {"0x05": 0}}}]})",
       "sensors[0].faults.deny.0x05: must be at least 1"},
      {R"({"sensors": [{"address": 1, "faults": {"lose_replies": 1.5}}]})",
       "sensors[0].faults.lose_replies: expected a number from 0 to 1"},
      {R"({"sensors": [{"address": 1, "faults": {"impostor": {"rssi": 3}}}]})",
       "sensors[0].faults.impostor: needs an object with the impostor's address"},
      {R"({"sensors": [{"address": 1, "faults": {"lose_requests": {"requests": ["0x05:zz"]}}}]})",
       "sensors[0].faults.lose_requests.requests[0]: expected a number"},
      {R"({"sensors": [{"address": 1, "reply_delay_ms": [400, 5]}]})",
       "sensors[0].reply_delay_ms: max must not be below min"},
      {R"({"sensors": [{"address": 1, "log_text": "a\u0000b"}]})",
       "sensors[0].log_text: must not contain"},
      {R"({"sensor_defaults": {"rssi": 300}, "sensors": []})",
       "sensor_defaults.rssi: must be at most 255"},
      {R"({"sensor_defaults": {"address": 1}})",
       "sensor_defaults.address: every sensor needs its own"},
      {R"({"sensor_defaults": []})", "sensor_defaults: expected an object"},
      {R"({"sensors": [{"address": 1, "faults": {"block_status": [{"blocks": 3}]}}]})",
       "sensors[0].faults.block_status[0]: needs blocks and a status"},
      {R"({"sensors": [{"address": 1, "faults": {"power_cut": {"off_ms": 5}}}]})",
       "sensors[0].faults.power_cut: needs a block"},
      {R"({"sensors": [{"address": 1, "faults": {"power_cut": {"block": 1, "at": 5}}}]})",
       "sensors[0].faults.power_cut.at: unknown key"},
      {R"({"sensors": [{"address": 1, "faults": {"lose_replies": {"blocks": []}}}]})",
       "sensors[0].faults.lose_replies.blocks: names no block"},
      {R"({"sensors": [{"address": 1, "faults": {"listen_only": 1}}]})",
       "sensors[0].faults.listen_only: expected true or false"},
      {R"({"sensors": [{"address": 1, "images": [{"crc": "0x1234"}]}]})",
       "sensors[0].images[0]: needs the firmware it runs as"},
      {R"({"sensors": [{"address": 1, "images": [{"crc": "zz", "firmware": "1.0.0"}]}]})",
       "sensors[0].images[0].crc: expected a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    EXPECT_FALSE(parse_scenario_text(c.json, &error).has_value());
    // Compares only the start of the message, as rfind with position 0 can match nowhere else. The
    // wording after that prefix may change without breaking this test.
    EXPECT_EQ(error.rfind(c.error_starts, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace qv::sim::test

// The simulated stick in virtual time, driven through the ordinary ghw_serial_* operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "sim/recording_radio.h"
#include "sim/sim_host.h"

namespace qv::sim::test {
namespace {

// Drives a simulated serial stick with host frames and compares its replies, stored parameters,
// tuned channel, wire log and radio traffic with exact values. Most tests build a rig from this
// scenario, a stick already set up with serial 0x12345678 and firmware 0x010203, open a Host on
// it, and then write bytes or ask for a command's reply. Time is virtual: waiting moves the rig's
// clock, so microsecond checks are exact. Radio tests hand in a recording radio that keeps what
// the stick sends and can answer through a sink.
Scenario ready_stick() {
  Scenario s;
  s.stick.fresh = false;
  s.stick.serial = 0x12345678;
  s.stick.firmware = 0x010203;
  return s;
}

// ---- commands ------------------------------------------------------------------------------

TEST(StickCommands, HelloAndSerialRepliesByteForByte) {
  // A frame is 0x02, a type, a two-byte length with the low byte first, the body, and a check byte
  // that is the XOR of everything before it. For the hello 02 ^ 01 gives 03, and for its reply 02
  // ^ 41 ^ 01 gives 42. The bytes are spelled out here instead of built with frame(), so a mistake
  // in that helper cannot hide one in the stick.
  SimRig rig(ready_stick());
  Host host(rig);
  host.write(Bytes{0x02, 0x01, 0x00, 0x00, 0x03});
  EXPECT_EQ(host.read_for(20), (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0x42}));
  host.write(Bytes{0x02, 0x10, 0x01, 0x00, 0x01, 0x12});
  EXPECT_EQ(host.read_for(20), (Bytes{0x02, 0x50, 0x05, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0x5F}));
}

// One command and the reply it must get. The first reply byte is a status, and the rows pin its
// values: 0 done, 1 unknown command, 2 unknown parameter, 3 read-only, 4 wrong length, 5 value out
// of range. The text serves just to label a failure.
struct CommandCase {
  const char* what;
  uint8_t type;
  Bytes body;
  uint8_t reply_type;
  Bytes reply_body;
};

TEST(StickCommands, EachCommandGetsItsReplyAndStatus) {
  const CommandCase cases[] = {
      {"reset", 0x00, {}, 0x40, {0}},
      {"hello", 0x01, {}, 0x41, {0}},
      {"switch channel 5", 0x09, {5}, 0x49, {0}},
      {"switch channel 38", 0x09, {38}, 0x49, {0}},
      {"switch channel 39", 0x09, {39}, 0x49, {5}},
      {"switch channel without index", 0x09, {}, 0x49, {4}},
      {"read unknown parameter", 0x10, {0x33}, 0x50, {2}},
      {"read without parameter", 0x10, {}, 0x50, {4}},
      {"write the read-only serial", 0x11, {0x01, 1, 2, 3, 4}, 0x51, {3}},
      {"write an unknown parameter", 0x11, {0x33, 1}, 0x51, {2}},
      {"write 0x1A with one byte", 0x11, {0x1A, 0x10}, 0x51, {4}},
      {"write channel 39", 0x11, {0x07, 39}, 0x51, {5}},
      {"write without parameter", 0x11, {}, 0x51, {4}},
      {"write 0x1A", 0x11, {0x1A, 0x10, 0x03}, 0x51, {0}},
      {"write 0x1C", 0x11, {0x1C, 0x2B, 0x2B, 0x2B}, 0x51, {0}},
      {"enter transparent mode", 0x1B, {}, 0x5B, {0}},
      {"unknown command", 0x22, {}, 0x62, {1}},
      {"broadcast request", 0x06, {0, 0, 0, 0x01}, 0xC4, {0}},
      {"broadcast request without PIN", 0x06, {0, 0}, 0xC4, {4}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new stick for each row keeps them independent. After the row that enters transparent mode,
    // the same stick would relay the next command instead of answering it.
    SimRig rig(ready_stick());
    Host host(rig);
    const auto reply = host.ask(c.type, c.body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, c.reply_type);
    EXPECT_EQ(reply->body, c.reply_body);
  }
}

TEST(StickCommands, RefusedWritesChangeNothing) {
  SimRig rig(ready_stick());
  Host host(rig);
  // Channel 39 is one past the highest allowed, 38, and 0x1A takes two bytes, not one. The replies
  // are ignored here because the table above already checks the statuses; what counts is that the
  // values read back are still the starting ones.
  host.ask(0x11, {0x07, 39});
  host.ask(0x11, {0x1A, 0x10});
  host.ask(0x09, {200});
  EXPECT_EQ(host.ask(0x10, {0x07})->body, (Bytes{0, 21}));
  EXPECT_EQ(host.ask(0x10, {0x1A})->body, (Bytes{0, 0x10, 0x03}));
  // The tuned channel is checked apart from parameter 0x07, since command 0x09 can move the one
  // without the other.
  EXPECT_EQ(rig.stick.channel(), 21);
}

TEST(StickParameters, ReadRepliesCarryTheNaturalWidthLeastSignificantFirst) {
  struct Row {
    uint8_t id;
    Bytes value;
  };
  // Values without the leading status byte. Multi-byte numbers come low byte first, so firmware
  // 0x010203 reads as 03 02 01 and serial 0x12345678 as 78 56 34 12.
  const Row rows[] = {
      {0x01, {0x78, 0x56, 0x34, 0x12}}, {0x02, {0x03, 0x02, 0x01}}, {0x05, {1}}, {0x06, {5}},
      {0x07, {21}}, {0x09, {1}}, {0x0A, {1}}, {0x0B, {8}}, {0x10, {0x78, 0x56, 0x34, 0x12}},
      {0x11, {0, 0, 0, 0}}, {0x13, {2}}, {0x19, {2}}, {0x1A, {0x10, 0x03}}, {0x1B, {1}},
      {0x1C, {0x2B, 0x2B, 0x2B}},
  };
  SimRig rig(ready_stick());
  Host host(rig);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "parameter 0x" << std::hex << int(r.id));
    const auto reply = host.ask(0x10, {r.id});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, 0x50);
    Bytes expected{0};
    expected.insert(expected.end(), r.value.begin(), r.value.end());
    EXPECT_EQ(reply->body, expected);
  }
}

TEST(StickParameters, FreshStickDiffersFromTheRequiredValuesInAFewParameters) {
  Scenario fresh = ready_stick();
  fresh.stick.fresh = true;
  SimRig fresh_rig(fresh);
  // The lambda is called on the spot, which limits the Host to the reading and leaves a finished
  // map of reply bodies, each still led by its status byte.
  const auto fresh_params = [&] {
    Host host(fresh_rig);
    std::map<uint8_t, Bytes> values;
    for (uint8_t id : {0x05, 0x06, 0x07, 0x09, 0x0A, 0x0B, 0x10, 0x13, 0x19, 0x1A, 0x1B, 0x1C})
      values[id] = host.ask(0x10, {id})->body;
    return values;
  }();
  const auto ready = ready_parameters(0x12345678, 21);
  std::vector<uint8_t> differing;
  for (const auto& [id, body] : fresh_params) {
    // Puts the status 0 in front of the required value so that it can be compared with a whole
    // reply body. at() throws for an id that ready_parameters does not know, so the list of ids
    // read above has to stay within that map.
    const Bytes required = [&] { Bytes b{0}; b.insert(b.end(), ready.at(id).begin(), ready.at(id).end()); return b; }();
    if (body != required) differing.push_back(id);
  }
  // The ids come out in ascending order because they are collected while walking a std::map.
  EXPECT_EQ(differing, (std::vector<uint8_t>{0x0B, 0x10, 0x13, 0x1A}));
  EXPECT_EQ(fresh_params.at(0x0B), (Bytes{0, 0x04}));
  EXPECT_EQ(fresh_params.at(0x13), (Bytes{0, 0x00}));
  EXPECT_EQ(fresh_params.at(0x1A), (Bytes{0, 0x00, 0x00}));
}

TEST(StickParameters, ScenarioChannelAndOverridesAreStored) {
  Scenario s = ready_stick();
  s.stick.channel = 4;
  // An override replaces the stored value by parameter id and holds the bare value; the status
  // byte is added when it is read.
  s.stick.parameters[0x19] = {7};
  SimRig rig(s);
  Host host(rig);
  EXPECT_EQ(host.ask(0x10, {0x07})->body, (Bytes{0, 4}));
  EXPECT_EQ(host.ask(0x10, {0x19})->body, (Bytes{0, 7}));
  EXPECT_EQ(rig.stick.channel(), 4);
}

// ---- reset ---------------------------------------------------------------------------------

TEST(StickReset, WrittenValuesSurviveAndTheRestartIsAnnouncedAfterTheRestartTime) {
  Scenario s = ready_stick();
  s.stick.fresh = true;
  s.stick.restart_ms = 150;
  SimRig rig(s);
  Host host(rig);
  // Two of the values in which a fresh stick differs are written before the reset, while 0x13 is
  // left alone. The reads at the end can then tell kept writes from a stick that simply came up
  // with everything set.
  ASSERT_EQ(host.ask(0x11, {0x0B, 0x08})->body, Bytes{0});
  ASSERT_EQ(host.ask(0x11, {0x10, 0x78, 0x56, 0x34, 0x12})->body, Bytes{0});

  // Sent with write and next_frame, not ask, because the arrival time of the reply is needed as
  // the start of the measured gap.
  host.write(frame(0x00, {}));
  const auto reset_reply = host.next_frame(100);
  ASSERT_TRUE(reset_reply.has_value());
  EXPECT_EQ(reset_reply->frame.type, 0x40);
  // A booting stick is deaf: this hello is lost, the next frame is the announcement.
  host.write(frame(0x01, {}));
  const auto announce = host.next_frame(1000);
  ASSERT_TRUE(announce.has_value());
  EXPECT_EQ(announce->frame.type, 0x73);
  EXPECT_EQ(announce->frame.body, Bytes{0});
  // With restart_ms at 150 the gap must be at least 150,000 us; the extra 1,000 us leave room for
  // the announcement's time on the wire.
  const uint64_t gap = announce->t_us - reset_reply->t_us;
  EXPECT_GE(gap, 150'000u);
  EXPECT_LE(gap, 151'000u);
  // The lost hello must not be answered late: a stick that queued input while booting would send a
  // 0x41 here.
  EXPECT_FALSE(host.next_frame(50).has_value());

  EXPECT_EQ(host.ask(0x10, {0x0B})->body, (Bytes{0, 0x08}));
  EXPECT_EQ(host.ask(0x10, {0x10})->body, (Bytes{0, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(host.ask(0x10, {0x13})->body, (Bytes{0, 0x00}));  // never written: still fresh
}

TEST(StickReset, TemporaryChannelLastsUntilTheRestartStoredChannelAtOnceAndAfter) {
  SimRig rig(ready_stick());
  Host host(rig);
  // Command 0x09 retunes the stick without touching parameter 0x07, which still reads 21, so the
  // restart brings channel 21 back.
  ASSERT_EQ(host.ask(0x09, {5})->body, Bytes{0});
  EXPECT_EQ(rig.stick.channel(), 5);
  EXPECT_EQ(host.ask(0x10, {0x07})->body, (Bytes{0, 21}));
  // ask consumes the 0x40 reply to the reset, which leaves the 0x73 announcement as the next
  // frame. The channel may be judged only after that announcement.
  host.ask(0x00);
  ASSERT_EQ(host.next_frame(1000)->frame.type, 0x73);
  EXPECT_EQ(rig.stick.channel(), 21);

  // Writing parameter 0x07 both stores the channel and tunes to it at once, so 9 holds before and
  // after the restart.
  ASSERT_EQ(host.ask(0x11, {0x07, 9})->body, Bytes{0});
  EXPECT_EQ(rig.stick.channel(), 9);
  host.ask(0x00);
  ASSERT_EQ(host.next_frame(1000)->frame.type, 0x73);
  EXPECT_EQ(rig.stick.channel(), 9);
}

// ---- timing and the port -------------------------------------------------------------------

TEST(StickTiming, ReplyFollowsLatencyAndWireTimeAndTheWaitJumpsToIt) {
  SimRig rig(ready_stick());
  Host host(rig);
  const uint64_t t0 = host.now();
  host.write(frame(0x01, {}));
  // Input counts as ready at the first reply byte, not at the complete frame. At 230400 baud and
  // ten bits per byte, one byte takes about 43.4 us, hence 217 us for five and 2260 us in total.
  ASSERT_TRUE(ghw_serial_wait_input(host.port(), 100));
  // 5 command bytes (217 us), 2 ms latency, then the first reply byte (43 us).
  EXPECT_EQ(host.now() - t0, 217u + 2000u + 43u);
  uint8_t buf[16];
  uint32_t got = 0;
  ASSERT_EQ(ghw_serial_read(host.port(), buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 1u);  // the rest is still on the wire
  // The five remaining bytes need about 217 us, so one millisecond is enough to collect them.
  const Bytes rest = host.read_for(1);
  EXPECT_EQ(rest.size(), 5u);
  // The waits advance virtual time by themselves; a sleep call here would mean the port polls.
  EXPECT_EQ(rig.clock.sleep_calls(), 0u);
}

TEST(StickTiming, ConfiguredLatencyAndAnIdleWaitRunsItsBoundWithoutSleeping) {
  Scenario s = ready_stick();
  s.stick.reply_latency_us = 10'000;
  SimRig rig(s);
  Host host(rig);
  const uint64_t t0 = host.now();
  // With nothing on the way the wait returns false after exactly its bound, 500 ms of virtual
  // time.
  EXPECT_FALSE(ghw_serial_wait_input(host.port(), 500));
  EXPECT_EQ(host.now() - t0, 500'000u);
  host.write(frame(0x01, {}));
  const uint64_t t1 = host.now();
  ASSERT_TRUE(ghw_serial_wait_input(host.port(), 100));
  EXPECT_EQ(host.now() - t1, 217u + 10'000u + 43u);
  EXPECT_EQ(rig.clock.sleep_calls(), 0u);
}

TEST(SimPortBehaviour, ExclusiveOpenPurgeAndWireLog) {
  SimRig rig(ready_stick());
  Host host(rig);
  int err = 0;
  // The Host already holds the port, so a second open under the same name must give null and the
  // error code.
  EXPECT_EQ(ghw_serial_open("sim", 230400, "N", 1, 1, &err), nullptr);
  EXPECT_EQ(err, kSerialOpenFailed);

  host.write(frame(0x01, {}));
  // Ten milliseconds let the reply arrive before the purge. Purging straight after the write would
  // find nothing to discard, and the reply would still turn up afterwards.
  host.sleep(10);
  ghw_serial_purge(host.port());
  EXPECT_TRUE(host.read_for(10).empty());

  // Drops the records of the first hello and its reply, so the indexes below start at the second
  // one.
  rig.stick.clear_wire_log();
  const uint64_t t0 = host.now();
  host.write(frame(0x01, {}));
  host.sleep(150);
  host.write(std::string("+++"));
  const auto& log = rig.stick.wire_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].dir, WireRecord::Dir::ToStick);
  EXPECT_EQ(log[0].t_us, t0);
  EXPECT_EQ(log[0].bytes, frame(0x01, {}));
  EXPECT_EQ(log[1].dir, WireRecord::Dir::FromStick);
  EXPECT_EQ(log[1].bytes, (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0x42}));
  // Exactly the 150 ms of sleep after t0: a write takes no virtual time of its own, and a record
  // carries the moment of the write.
  EXPECT_EQ(log[2].t_us, t0 + 150'000);
  EXPECT_EQ(log[2].bytes, (Bytes{'+', '+', '+'}));
  EXPECT_EQ(rig.scenario.name, "default");
  EXPECT_EQ(rig.radio, nullptr);
}

// ---- frames from the host ------------------------------------------------------------------

TEST(StickFrames, BadCheckBytesAndNoiseAreDroppedAndTheNextFrameAnswered) {
  SimRig rig(ready_stick());
  Host host(rig);
  host.write(Bytes{0xFF, 0x00, 0x02, 0x01, 0x00, 0x00, 0x04});  // noise, then a hello with a bad check
  host.write(frame(0x01, {}));
  const auto frames = host.frames_for(50);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.type, 0x41);
  // At least one, since how the noise and the bad frame are counted is left open.
  EXPECT_GE(rig.stick.frames_dropped(), 1u);
}

TEST(StickFrames, AFrameAbandonedMidWayIsForgottenAfterAPause) {
  for (uint32_t pause_ms : {10u, 60u}) {
    SCOPED_TRACE(pause_ms);
    SimRig rig(ready_stick());
    Host host(rig);
    // The stick now waits for the high byte of the length. If the hello follows in time, its 0x02
    // becomes that byte and the length reads 0x0205, or 517, so the rest of the hello is swallowed
    // as body.
    host.write(Bytes{0x02, 0x11, 0x05});  // start, type, half a length
    host.sleep(pause_ms);
    host.write(frame(0x01, {}));
    const auto reply = host.next_frame(50);
    // Within the 50 ms the hello's bytes finish the broken header (and are lost with it);
    // after a longer pause the stick has given the broken frame up and answers.
    EXPECT_EQ(reply.has_value(), pause_ms > 50);
  }
}

// Two sticks in one process: each name opens its own stick, both live on one clock, and
// neither sees the other's bytes.
TEST(StickFrames, TwoRigsOnOneClockEachAnswerOnTheirOwnPort) {
  Scenario a = ready_stick();
  Scenario b = ready_stick();
  b.stick.serial = 0x0BADCAFE;
  SimRig first(a, "sim-a");
  // Built on the first rig to share its clock, so waiting on one port also moves time for the
  // other.
  SimRig second(first, b, "sim-b");
  EXPECT_EQ(&second.clock, &first.clock);
  Host host_a(first, "sim-a");
  Host host_b(second, "sim-b");

  host_b.write(frame(0x10, {0x01}));  // read the serial number
  host_a.write(frame(0x10, {0x01}));
  // Stick b was asked first but is read second. Its reply has to wait on its own port while the
  // clock moves on for a.
  const auto reply_a = host_a.next_frame(20);
  const auto reply_b = host_b.next_frame(20);
  ASSERT_TRUE(reply_a && reply_b);
  EXPECT_EQ(reply_a->frame.body, (Bytes{0x00, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(reply_b->frame.body, (Bytes{0x00, 0xFE, 0xCA, 0xAD, 0x0B}));

  // Each wire log holds the one request written to its stick and the one reply.
  for (const SimRig* rig : {&first, &second}) {
    ASSERT_EQ(rig->stick.wire_log().size(), 2u);
    EXPECT_EQ(rig->stick.wire_log()[0].bytes, frame(0x10, {0x01}));
  }
}

TEST(StickFrames, AnotherNameStillOpensThePortsOfTheRigsBeforeIt) {
  SimRig first(ready_stick(), "sim-a");
  {
    // Adding a second name must leave the first one usable, which is checked while both rigs exist
    // and again once this one is destroyed.
    SimRig second(first, ready_stick(), "sim-b");
    Host host_a(first, "sim-a");
    EXPECT_TRUE(host_a.ask(0x01).has_value());
  }
  // The second rig gone, its name no longer opens a simulated stick, the first one's still does.
  int err = -1;
  SerialPortHolder gone(ghw_serial_open("sim-b", 230400, "N", 1, 1, &err));
  EXPECT_EQ(gone, nullptr);
  // The port opens for one holder at a time, so this Host is possible because the one in the inner
  // block is gone.
  Host host_a(first, "sim-a");
  EXPECT_TRUE(host_a.ask(0x01).has_value());
}

// ---- radio ---------------------------------------------------------------------------------

struct RadioRig {
  explicit RadioRig(Scenario s = ready_stick()) {
    auto r = std::make_unique<RecordingRadio>();
    // Taken before the radio is moved into the rig. The pointer does not own it and is valid as
    // long as the rig lives.
    radio = r.get();
    rig = std::make_unique<SimRig>(s, std::move(r));
  }
  RecordingRadio* radio = nullptr;
  std::unique_ptr<SimRig> rig;
};

TEST(StickRadio, BroadcastIsConfirmedWith0xC4AndGoesOnTheAir) {
  RadioRig r;
  Host host(*r.rig);
  // PIN 1000000 (0F 42 40), scan payload 01 05 32 00 00 00 00 00.
  host.write(frame(0x06, {0x0F, 0x42, 0x40, 0x01, 0x05, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(host.read_for(20), (Bytes{0x02, 0xC4, 0x01, 0x00, 0x00, 0xC7}));
  ASSERT_EQ(r.radio->requests.size(), 1u);
  const RadioRequest& req = r.radio->requests[0];
  EXPECT_TRUE(req.broadcast);
  // The three PIN bytes come high byte first, unlike the lengths and addresses: 0F 42 40 is
  // 1,000,000.
  EXPECT_EQ(req.pin, 1'000'000u);
  EXPECT_EQ(req.channel, 21);
  EXPECT_EQ(req.payload, (Bytes{0x01, 0x05, 0x32, 0, 0, 0, 0, 0}));
}

TEST(StickRadio, AddressedRequestGoesOutUnconfirmedAndTooShortOnesNotAtAll) {
  RadioRig r;
  Host host(*r.rig);
  // Tunes away from the stored channel 21, so that the 7 in the recorded request proves it carries
  // the tuned channel.
  host.ask(0x09, {7});
  // The body starts with the address, low byte first, and a three-byte PIN, high byte first; the
  // rest is payload. These seven bytes are the least the command needs, and the next frame, with
  // six, must put nothing on the air.
  host.write(frame(0x07, {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x07, 0x05, 0x03, 0x05, 0x00, 0xAA, 0x55}));
  host.write(frame(0x07, {0x44, 0x33, 0x22, 0x11, 0x00, 0x00}));
  EXPECT_TRUE(host.read_for(200).empty());
  ASSERT_EQ(r.radio->requests.size(), 1u);
  const RadioRequest& req = r.radio->requests[0];
  EXPECT_FALSE(req.broadcast);
  EXPECT_EQ(req.destination, 0x11223344u);
  EXPECT_EQ(req.pin, 7u);
  EXPECT_EQ(req.channel, 7);
  EXPECT_EQ(req.payload, (Bytes{0x05, 0x03, 0x05, 0x00, 0xAA, 0x55}));
}

TEST(StickRadio, SensorFramesComeBackAs0x84OnlyInCommandMode) {
  RadioRig r;
  // Called with a request the stick sends. The answers are dated from the request's own time, so
  // they arrive 5 and 6 ms later in virtual time.
  r.radio->answer = [](const RadioRequest& req, RadioSink& sink) {
    sink.deliver_frame(req.t_us + 5000, 0xCAFE0001, 77, {0x85, 0x00, 0x03});
    sink.deliver_raw(req.t_us + 6000, 0xCAFE0001, {'n', 'o'});
  };
  Host host(*r.rig);
  host.write(frame(0x07, {0x01, 0x00, 0xFE, 0xCA, 0, 0, 0, 0x05, 0x03}));
  const auto frames = host.frames_for(50);
  ASSERT_EQ(frames.size(), 1u);  // the raw bytes are dropped in command mode
  EXPECT_EQ(frames[0].frame.type, 0x84);
  // The body is the sender's address, low byte first, then the byte 77 as given to deliver_frame,
  // then the payload unchanged.
  EXPECT_EQ(frames[0].frame.body, (Bytes{0x01, 0x00, 0xFE, 0xCA, 77, 0x85, 0x00, 0x03}));
}

TEST(StickRadio, TransparentModeRelaysBothWaysAndAddressesByParameters) {
  RadioRig r;
  // The sensor answers the relayed byte with a log line, and also with a frame, which has no
  // place on a transparent line.
  r.radio->answer_relayed = [](const TransparentData& d, RadioSink& sink) {
    sink.deliver_raw(d.t_us + 3000, 0x12345678, {'l', 'o', 'g', '\n'});
    sink.deliver_frame(d.t_us + 4000, 0x12345678, 50, {0x87, 0x00});
  };
  Host host(*r.rig);
  // The destination has to be set before 0x1B, because afterwards written bytes are relayed and no
  // longer read as commands.
  ASSERT_EQ(host.ask(0x11, {0x11, 0x78, 0x56, 0x34, 0x12})->body, Bytes{0});
  ASSERT_EQ(host.ask(0x1B)->type, 0x5B);
  host.write(Bytes{0x07});
  EXPECT_EQ(host.read_for(50), (Bytes{'l', 'o', 'g', '\n'}));
  ASSERT_EQ(r.radio->relayed.size(), 1u);
  EXPECT_FALSE(r.radio->relayed[0].broadcast);
  EXPECT_EQ(r.radio->relayed[0].destination, 0x12345678u);
  EXPECT_EQ(r.radio->relayed[0].bytes, Bytes{0x07});
}

TEST(StickRadio, TransparentBroadcastFollowsParameter0x13) {
  RadioRig r;
  Host host(*r.rig);
  // With 0x13 at 0 the relayed byte is broadcast. The set-up stick has 2 there, which made the
  // previous test's byte go to the address in 0x11.
  ASSERT_EQ(host.ask(0x11, {0x13, 0x00})->body, Bytes{0});
  ASSERT_EQ(host.ask(0x1B)->type, 0x5B);
  host.write(Bytes{0x00});
  // No answer is configured, so nothing comes back; the millisecond also gives the byte time to
  // reach the radio.
  EXPECT_TRUE(host.read_for(1).empty());
  ASSERT_EQ(r.radio->relayed.size(), 1u);
  EXPECT_TRUE(r.radio->relayed[0].broadcast);
}

}  // namespace
}  // namespace qv::sim::test

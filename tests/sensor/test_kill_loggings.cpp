// Kill-loggings broadcast, in virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "app/recording_ui.h"
#include "platform/trace.h"
#include "sensor/kill_loggings.h"
#include "sensor/transparent_stick.h"

using namespace qv;
using namespace qv::test;

namespace {

// Runs kill_loggings against a simulated stick and checks the bytes it sends, their timing and the
// outcome. The operation switches the stick to broadcast addressing, enters transparent mode,
// sends the end byte, escapes back to command mode, says hello and sets the addressing back. A
// failing step ends it there, with that step's code and text. Each case builds a fresh World,
// since the stick keeps its parameters and the list of what it has seen.
const Bytes kBroadcast = framed({0x02, 0x11, 0x02, 0x00, 0x13, 0x00});
const Bytes kEnter = framed({0x02, 0x1B, 0x00, 0x00});
const Bytes kHello = framed({0x02, 0x01, 0x00, 0x00});
const Bytes kSetBack = framed({0x02, 0x11, 0x02, 0x00, 0x13, 0x02});

struct World {
  ChatFixture fx;
  TraceCapture trace;
  qv::testing::RecordingUi ui;
  // Declared after fx because it is built from the port and clock that fx owns.
  TransparentStick stick{*fx.port, fx.clock};

  std::vector<Bytes> seen() const {
    std::vector<Bytes> out;
    for (const auto& s : stick.seen) out.push_back(s.bytes);
    return out;
  }
};

}  // namespace

TEST(KillLoggings, BroadcastsTheEndByteAndRestoresTheAddressing) {
  World w;
  w.stick.params[0x13] = {0x02};
  EXPECT_EQ(kill_loggings(w.fx.stick).code, 0);
  // No frame reads the old addressing: the set-back writes a fixed 0x02. The three 0x2B bytes are
  // the "+++" escape and go out one by one.
  const std::vector<Bytes> expected = {kBroadcast, kEnter, {0x00}, {0x2B}, {0x2B}, {0x2B}, kHello, kSetBack};
  EXPECT_EQ(w.seen(), expected);
  EXPECT_TRUE(w.ui.boxes.empty());
  EXPECT_EQ(w.stick.params[0x13], Bytes{0x02});
  EXPECT_FALSE(w.stick.transparent);

  const auto& s = w.stick.seen;
  // 100 ms before and after the end byte, then the escape's first 150 ms silence.
  EXPECT_GE(s[2].at_us - s[1].at_us, 100'000u);
  EXPECT_LE(s[2].at_us - s[1].at_us, 111'000u);
  // 100 ms pause after the end byte plus 150 ms of silence before the first escape byte.
  EXPECT_EQ(s[3].at_us - s[2].at_us, 250'000u);
  const std::string& t = w.trace.text();
  EXPECT_NE(t.find("TranspADDRrx 6: 02 51 01 00 00 52\nPLEN 5 RX 51\n"), std::string::npos) << t;
  EXPECT_NE(t.find("TranspCMDrx 6: 02 5b 01 00 00 58\nPLEN 5 RX 5b\n"), std::string::npos) << t;
}

TEST(KillLoggings, OnlyTheFirstWaitToleratesASlowStick) {
  struct Case {
    const char* name;
    std::function<void(TransparentStick&)> slow;
    int code;
  };
  // The second number of the key counts writes of parameter 0x13 from 0, so {0x13, 0} delays the
  // switch to broadcast and {0x13, 1} the set-back. 1.5 s passes for the first, while 600 ms is
  // already too late for the other two waits.
  const std::vector<Case> cases = {
      {"broadcast addressing after 1.5 s", [](TransparentStick& s) { s.param_delay_us[{0x13, 0}] = 1'500'000; }, 0},
      {"broadcast addressing after 2.1 s", [](TransparentStick& s) { s.param_delay_us[{0x13, 0}] = 2'100'000; },
       kNoTransparentAddr},
      {"transparent mode after 600 ms", [](TransparentStick& s) { s.transparent_delay_us = 600'000; },
       kNoTransparent},
      {"set-back after 600 ms", [](TransparentStick& s) { s.param_delay_us[{0x13, 1}] = 600'000; },
       kNoChannelChange},
  };
  for (const Case& c : cases) {
    World w;
    c.slow(w.stick);
    EXPECT_EQ(kill_loggings(w.fx.stick).code, c.code) << c.name;
  }
}

TEST(KillLoggings, EachFailureReportsItsCodeAndStep) {
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    int code;
    const char* text;
    std::vector<Bytes> sent;
    uint64_t min_ms;  // how long the operation must have waited at least
  };
  const std::vector<Case> cases = {
      {"broadcast addressing refused", [](World& w) { w.stick.param_status[0x13] = 1; }, kNoTransparentAddr,
       "Cannot set transparent broadcast mode!", {kBroadcast}, 2000},
      {"broadcast addressing not written", [](World& w) { w.fx.port->fail_write_number = 0; },
       kCommandNotWritten, "Cannot set transparent broadcast mode!", {}, 0},
      {"transparent mode refused", [](World& w) { w.stick.transparent_status = 1; }, kNoTransparent,
       "Cannot enable RF transparent mode!", {kBroadcast, kEnter}, 500},
      {"no command-mode announcement", [](World& w) { w.stick.announce_command_mode = false; }, kNoReply,
       "Cannot disable RF transparent mode!", {kBroadcast, kEnter, {0x00}, {0x2B}, {0x2B}, {0x2B}}, 1500},
      {"hello not acknowledged", [](World& w) { w.stick.ack_hello = false; }, kNoCommandMode,
       "Cannot disable RF transparent mode!",
       {kBroadcast, kEnter, {0x00}, {0x2B}, {0x2B}, {0x2B}, kHello}, 800},
  };
  for (const Case& c : cases) {
    World w;
    c.arrange(w);
    const uint64_t t0 = w.fx.clock.now_us();
    const Outcome killed = kill_loggings(w.fx.stick);
    EXPECT_EQ(killed.code, c.code) << c.name;
    EXPECT_EQ(killed.why, c.text) << c.name;
    EXPECT_TRUE(w.ui.boxes.empty()) << c.name;  // the front end tells it
    EXPECT_EQ(w.seen(), c.sent) << c.name;
    EXPECT_GE((w.fx.clock.now_us() - t0) / 1000, c.min_ms) << c.name;
  }
}

TEST(KillLoggings, SetBackRefusedLeavesEverythingElseDone) {
  World w;
  // the first write of 0x13 is confirmed, the set-back answered with status 3
  int writes = 0;
  // Keeps the stick's own responder, which the wrapper calls after its check; calling the port's
  // responder from inside would recurse.
  auto inner = w.fx.port->responder;
  w.fx.port->responder = [&](const Bytes& f) {
    // The size test keeps single bytes such as 0x2B from being indexed. `writes` advances only for
    // parameter 0x13: the first write compares 0 and passes, the second compares 1 and sets status
    // 3 just before the stick answers.
    if (f.size() > 5 && f[1] == 0x11 && f[4] == 0x13 && writes++ == 1) w.stick.param_status[0x13] = 3;
    inner(f);
  };
  const Outcome killed = kill_loggings(w.fx.stick);
  EXPECT_EQ(killed.code, kNoChannelChange);
  EXPECT_EQ(killed.why, "Cannot setback transparent broadcast mode!");
  EXPECT_EQ(w.seen().back(), kSetBack);
  // The refused write changes nothing, so the 0x00 of the first write remains.
  EXPECT_EQ(w.stick.params[0x13], Bytes{0x00});  // still broadcast
}

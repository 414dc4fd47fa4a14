// Leaving transparent mode with "+++", and the faults a scenario can play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sim/recording_radio.h"
#include "sim/sim_host.h"

namespace qv::sim::test {
namespace {

Scenario ready_stick() {
  Scenario s;
  s.stick.fresh = false;
  return s;
}

uint8_t xor_of(const Bytes& b) {
  uint8_t x = 0;
  for (uint8_t v : b) x ^= v;
  return x;
}

// ---- the escape ----------------------------------------------------------------------------

struct Step {
  uint32_t pause_ms;  // host silence before the bytes
  Bytes bytes;
};

struct EscapeCase {
  const char* what;
  std::vector<Step> steps;  // after a data byte 'd', so silences are measured from it
  bool escapes;
  Bytes relayed;            // what went over the air, 'd' included
};

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

TEST(StickTransparent, EscapeNeedsTheGuardSilenceOnBothSides) {
  const EscapeCase cases[] = {
      {"150 ms before and after", {{150, text("+++")}}, true, text("d")},
      {"149 ms before is too short", {{149, text("+++")}}, false, text("d+++")},
      {"no silence before", {{150, text("x+++")}}, false, text("dx+++")},
      {"a byte 149 ms after", {{150, text("+++")}, {149, text("z")}}, false, text("d+++z")},
      {"a byte 20 ms after", {{150, text("+++")}, {20, text("y")}}, false, text("d+++y")},
      {"pluses 150 ms apart", {{150, text("+")}, {150, text("+")}, {150, text("+")}}, false,
       text("d+++")},
      {"two pluses only", {{150, text("++")}}, false, text("d++")},
      {"a hello frame is data", {{150, Bytes{0x02, 0x01, 0x00, 0x00, 0x03}}}, false,
       Bytes{'d', 0x02, 0x01, 0x00, 0x00, 0x03}},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<RecordingRadio>();
    RecordingRadio* radio = owned.get();
    SimRig rig(ready_stick(), std::move(owned));
    Host host(rig);
    ASSERT_EQ(host.ask(0x1B)->type, 0x5B);
    host.write(text("d"));
    for (const Step& s : c.steps) {
      host.sleep(s.pause_ms);
      host.write(s.bytes);
    }
    const auto frames = host.frames_for(300);
    if (c.escapes) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].frame.type, 0x73);
      EXPECT_EQ(frames[0].frame.body, Bytes{0});
    } else {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_EQ(rig.stick.transparent(), !c.escapes);
    EXPECT_EQ(radio->relayed_bytes(), c.relayed);
  }
}

// The stick needs the full 150 ms pause the host keeps on either side of "+++", so a host that
// cut its pause short would stay in transparent mode. Silence counts on the wire: from the last
// byte to the first '+', and from the third '+' to the next byte.
TEST(StickTransparent, APauseOf120MsOnEitherSideIsNoEscape) {
  struct Case {
    const char* what;
    uint32_t before_ms;
    uint32_t after_ms;
    bool escapes;
    Bytes relayed;
  };
  const Case cases[] = {
      {"150 ms before and after", 150, 150, true, text("d")},
      {"120 ms before", 120, 150, false, text("d+++z")},
      {"120 ms after", 150, 120, false, text("d+++z")},
      {"120 ms on both sides", 120, 120, false, text("d+++z")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<RecordingRadio>();
    RecordingRadio* radio = owned.get();
    SimRig rig(ready_stick(), std::move(owned));
    Host host(rig);
    ASSERT_EQ(host.ask(0x1B)->type, 0x5B);
    host.write(text("d"));
    host.sleep(c.before_ms);
    host.write(text("+++"));
    rig.clock.advance_to_us(host.now() + rig.stick.wire_time_us(3));  // the "+++" is out
    host.sleep(c.after_ms);
    host.write(text("z"));
    const auto frames = host.frames_for(300);
    if (c.escapes) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].frame.type, 0x73);
    } else {
      EXPECT_TRUE(frames.empty());
    }
    EXPECT_EQ(rig.stick.transparent(), !c.escapes);
    EXPECT_EQ(radio->relayed_bytes(), c.relayed);
  }
}

TEST(StickTransparent, AfterTheEscapeTheStickAnswersAgainAndCanReenter) {
  SimRig rig(ready_stick());
  Host host(rig);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(host.ask(0x1B)->type, 0x5B);
    EXPECT_FALSE(host.ask(0x01).has_value());  // a hello in transparent mode is only data
    host.sleep(150);
    host.write(text("+++"));
    const uint64_t sent = host.now();
    const auto back = host.next_frame(1000);  // the host stays silent while it waits
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->frame.type, 0x73);
    EXPECT_GE(back->t_us - sent, 150'000u);
    EXPECT_LE(back->t_us - sent, 153'000u);
    EXPECT_EQ(host.ask(0x01)->type, 0x41);
  }
}

TEST(StickTransparent, PlusesInCommandModeAreJustNoise) {
  SimRig rig(ready_stick());
  Host host(rig);
  host.sleep(150);
  host.write(text("+++"));
  host.sleep(150);
  EXPECT_TRUE(host.read_for(50).empty());
  EXPECT_EQ(host.ask(0x01)->type, 0x41);
}

// ---- faults --------------------------------------------------------------------------------

TEST(StickFaults, NoiseAtStartThenAQuietLineAndAnsweringStick) {
  Scenario s = ready_stick();
  s.stick.faults.noise = {10, 200, 2};
  s.stick.seed = 42;
  auto run = [&s] {
    SimRig rig(s);
    Host host(rig);
    const Bytes noise = host.read_for(250);
    EXPECT_TRUE(host.read_for(500).empty());
    EXPECT_EQ(host.ask(0x01)->type, 0x41);
    return noise;
  };
  const Bytes noise = run();
  EXPECT_EQ(noise.size(), 40u);
  EXPECT_EQ(run(), noise);  // the same seed plays the same noise
}

TEST(StickFaults, DifferentSeedDifferentNoise) {
  Scenario a = ready_stick();
  a.stick.faults.noise = {10, 100, 4};
  a.stick.seed = 1;
  Scenario b = a;
  b.stick.seed = 2;
  Bytes first, second;
  {
    SimRig rig(a);
    Host host(rig);
    first = host.read_for(150);
  }
  {
    SimRig rig(b);
    Host host(rig);
    second = host.read_for(150);
  }
  EXPECT_EQ(first.size(), 40u);
  EXPECT_NE(first, second);
}

TEST(StickFaults, SilentForTheFirstCommands) {
  Scenario s = ready_stick();
  s.stick.faults.silent_commands = 2;
  SimRig rig(s);
  Host host(rig);
  EXPECT_FALSE(host.ask(0x01).has_value());
  EXPECT_FALSE(host.ask(0x10, {0x07}).has_value());
  EXPECT_EQ(host.ask(0x01)->type, 0x41);
  EXPECT_EQ(host.ask(0x10, {0x07})->body, (Bytes{0, 21}));
}

TEST(StickFaults, LateRepliesOnlyForListedCommandsAndOnlyAsOftenAsAsked) {
  Scenario s = ready_stick();
  s.stick.faults.late = {400, {0x01}, 1};
  SimRig rig(s);
  Host host(rig);
  auto delay_of = [&host](uint8_t type, Bytes body) -> uint64_t {
    const uint64_t t0 = host.now();
    host.write(frame(type, std::move(body)));
    const auto f = host.next_frame(2000);
    EXPECT_TRUE(f.has_value());
    return f ? f->t_us - t0 : 0;
  };
  const uint64_t late_hello = delay_of(0x01, {});
  EXPECT_GE(late_hello, 402'000u);
  EXPECT_LE(late_hello, 403'000u);
  EXPECT_LE(delay_of(0x10, {0x07}), 3'000u);
  EXPECT_LE(delay_of(0x01, {}), 3'000u);
}

TEST(StickFaults, CorruptsTheChosenFrameOnly) {
  Scenario s = ready_stick();
  s.stick.faults.corrupt.frame = 2;  // default: the check byte, all bits flipped
  SimRig rig(s);
  Host host(rig);
  std::vector<Bytes> replies;
  for (int i = 0; i < 3; ++i) {
    host.write(frame(0x01, {}));
    replies.push_back(host.read_for(20));
  }
  EXPECT_EQ(replies[0], (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0x42}));
  EXPECT_EQ(replies[1], (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0xBD}));
  EXPECT_EQ(replies[2], (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0x42}));
}

TEST(StickFaults, RandomCorruptionIsSeeded) {
  Scenario s = ready_stick();
  s.stick.faults.corrupt.probability = 1.0;
  s.stick.seed = 9;
  auto run = [&s] {
    SimRig rig(s);
    Host host(rig);
    std::vector<Bytes> replies;
    for (int i = 0; i < 8; ++i) {
      host.write(frame(0x10, {0x07}));
      replies.push_back(host.read_for(20));
    }
    return replies;
  };
  const auto first = run();
  for (const Bytes& r : first) {
    ASSERT_EQ(r.size(), 7u);
    EXPECT_NE(xor_of(r), 0) << "every frame must fail its check";
  }
  EXPECT_EQ(run(), first);
}

// ---- a noisy line --------------------------------------------------------------------------

// A burst each way over a noisy line in transparent mode, where the stick passes bytes through
// untouched: what the radio got of the host's burst, and what the host read of a sensor's.
struct NoisyRun {
  Bytes to_radio;
  Bytes to_host;
};

Bytes burst(size_t n, uint8_t salt) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + salt);
  return b;
}

constexpr size_t kBurst = 20'000;

NoisyRun noisy_run(uint64_t seed, double byte_probability) {
  Scenario s = ready_stick();
  s.stick.seed = seed;
  s.stick.faults.corrupt.byte_probability = byte_probability;
  s.stick.parameters[0x11] = {0x78, 0x56, 0x34, 0x12};  // the stick relays this sensor
  auto owned = std::make_unique<RecordingRadio>();
  RecordingRadio* radio = owned.get();
  bool answered = false;
  radio->answer_relayed = [&answered](const TransparentData& d, RadioSink& sink) {
    if (!answered) sink.deliver_raw(d.t_us + 3000, 0x12345678, burst(kBurst, 0x55));
    answered = true;
  };
  SimRig rig(s, std::move(owned));
  Host host(rig);
  // The request for transparent mode may itself be damaged; the host asks until it is in.
  for (int i = 0; i < 20 && !rig.stick.transparent(); ++i) {
    host.write(frame(0x1B, {}));
    host.read_for(60);  // past the stick's inter-byte timeout, so a torn frame is forgotten
  }
  EXPECT_TRUE(rig.stick.transparent());
  host.write(burst(kBurst, 0x11));
  NoisyRun run;
  run.to_host = host.read_for(2000);
  run.to_radio = radio->relayed_bytes();
  return run;
}

size_t bytes_differing(const Bytes& got, const Bytes& sent) {
  EXPECT_EQ(got.size(), sent.size()) << "a damaged byte is still one byte";
  size_t n = 0;
  for (size_t i = 0; i < std::min(got.size(), sent.size()); ++i) n += got[i] != sent[i];
  return n;
}

// 5 % of 20000 bytes is 1000 damaged bytes each way, give or take 31 (one standard deviation);
// the bounds lie five of them away. A clean line damages nothing.
TEST(StickNoisyLine, DamagesBytesBothWaysAtTheRateGiven) {
  struct Case {
    uint64_t seed;
    double probability;
    size_t at_least;
    size_t at_most;
  };
  const Case cases[] = {
      {1, 0.05, 850, 1150},
      {2, 0.05, 850, 1150},
      {3, 0.05, 850, 1150},
      {4, 0.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", p " << c.probability);
    const NoisyRun run = noisy_run(c.seed, c.probability);
    const size_t to_radio = bytes_differing(run.to_radio, burst(kBurst, 0x11));
    const size_t to_host = bytes_differing(run.to_host, burst(kBurst, 0x55));
    EXPECT_GE(to_radio, c.at_least);
    EXPECT_LE(to_radio, c.at_most);
    EXPECT_GE(to_host, c.at_least);
    EXPECT_LE(to_host, c.at_most);
  }
}

TEST(StickNoisyLine, TheSameSeedDamagesTheSameBytes) {
  const NoisyRun first = noisy_run(7, 0.01);
  const NoisyRun again = noisy_run(7, 0.01);
  const NoisyRun other = noisy_run(8, 0.01);
  EXPECT_EQ(again.to_radio, first.to_radio);
  EXPECT_EQ(again.to_host, first.to_host);
  EXPECT_NE(other.to_radio, first.to_radio);
  EXPECT_NE(other.to_host, first.to_host);
}

// Damaged frames from the host fail their check byte and go unanswered: whatever the host
// reads intact is the answer to a hello, never an answer to a command the damage made up.
TEST(StickNoisyLine, DamagedHostFramesGoUnanswered) {
  Scenario s = ready_stick();
  s.stick.seed = 5;
  s.stick.faults.corrupt.byte_probability = 0.05;
  SimRig rig(s);
  Host host(rig);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    host.write(frame(0x01, {}));
    for (const TimedFrame& f : host.frames_for(60)) {
      EXPECT_EQ(f.frame.type, 0x41);
      EXPECT_EQ(f.frame.body, Bytes{0});
      ++answered;
    }
  }
  // Both frames, twelve bytes, come through whole with a chance of 0.95^12, about 54 %.
  EXPECT_GT(answered, 80);
  EXPECT_LT(answered, 140);
  EXPECT_GT(rig.stick.frames_dropped(), 0u);
}

// The noise bursts of a scenario play the same with and without a noisy line: on the noisy
// one they differ from the clean ones only where the line damaged a byte (10 % of 800 bytes,
// 80 give or take 8.5).
TEST(StickNoisyLine, NoiseBurstsKeepTheirDrawsOnANoisyLine) {
  Scenario s = ready_stick();
  s.stick.seed = 11;
  s.stick.faults.noise = {5, 500, 8};
  Scenario noisy = s;
  noisy.stick.faults.corrupt.byte_probability = 0.1;
  auto junk = [](const Scenario& sc) {
    SimRig rig(sc);
    Host host(rig);
    return host.read_for(600);
  };
  const Bytes clean = junk(s);
  ASSERT_EQ(clean.size(), 800u);
  const size_t damaged = bytes_differing(junk(noisy), clean);
  EXPECT_GE(damaged, 40u);
  EXPECT_LE(damaged, 120u);
}

// ---- unplugging ----------------------------------------------------------------------------

Scenario unplugging_stick() {
  Scenario s = ready_stick();
  s.stick.restart_ms = 100;
  s.stick.faults.unplugs.push_back({1000, 500});
  return s;
}

TEST(StickUnplug, PortSeesLossThenNoDeviceThenANewStick) {
  SimRig rig(unplugging_stick());
  auto port = make_port_backend("sim");
  ASSERT_EQ(port->open("sim"), 0);
  ASSERT_EQ(port->configure(serial_line_config(230400, "N", 1, 1)), 0);
  EXPECT_EQ(port->handle(), kSimPortHandle);

  // The wait ends at the moment the stick is pulled: the next read tells why.
  EXPECT_TRUE(port->wait_input(5000));
  EXPECT_EQ(rig.clock.now_us(), 1'000'000u);
  uint8_t buf[32];
  size_t n = 0;
  EXPECT_EQ(port->read(buf, sizeof buf, &n), EIO);
  const Bytes hello = frame(0x01, {});
  EXPECT_EQ(port->write(hello.data(), hello.size(), &n), EIO);
  port->close();
  EXPECT_EQ(port->handle(), -1);
  EXPECT_EQ(port->open("sim"), ENOENT);

  rig.clock.advance_to_us(1'500'000);
  ASSERT_EQ(port->open("sim"), 0);
  EXPECT_TRUE(port->wait_input(1000));
  EXPECT_EQ(rig.clock.now_us(), 1'600'000u + 43);  // plugged in, restarted, first byte of 0x73
  rig.clock.advance_us(1000);
  ASSERT_EQ(port->read(buf, sizeof buf, &n), 0);
  EXPECT_EQ(Bytes(buf, buf + n), frame(0x73, {0}));
  ASSERT_EQ(port->write(hello.data(), hello.size(), &n), 0);
  rig.clock.advance_us(5000);
  ASSERT_EQ(port->read(buf, sizeof buf, &n), 0);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x02, 0x41, 0x01, 0x00, 0x00, 0x42}));
  port->close();
}

TEST(StickUnplug, APortOpenedBeforeTheUnplugStaysDeadAfterTheReplug) {
  SimRig rig(unplugging_stick());
  auto port = make_port_backend("sim");
  ASSERT_EQ(port->open("sim"), 0);
  rig.clock.advance_to_us(2'000'000);
  uint8_t buf[8];
  size_t n = 0;
  EXPECT_EQ(port->read(buf, sizeof buf, &n), EIO);
  EXPECT_EQ(port->purge_input(), EIO);
  EXPECT_EQ(port->configure(LineConfig{}), EIO);
  port->close();
}

TEST(StickUnplug, TheSerialPortReconnectsUnderTheSameName) {
  SimRig rig(unplugging_stick());
  Host host(rig);
  EXPECT_EQ(host.ask(0x01)->type, 0x41);
  host.sleep(1200 - static_cast<uint32_t>(host.now() / 1000));
  uint8_t buf[8];
  uint32_t got = 0;
  EXPECT_EQ(ghw_serial_read(host.port(), buf, sizeof buf, &got), 0);
  EXPECT_FALSE(host.port()->handle_valid);
  uint32_t written = 0;
  const Bytes hello = frame(0x01, {});
  EXPECT_EQ(ghw_serial_write(host.port(), hello.data(), 5, &written), 0);  // still gone

  host.sleep(500);  // replugged at 1.5 s, restarted at 1.6 s
  EXPECT_EQ(ghw_serial_write(host.port(), hello.data(), 5, &written), 1);
  EXPECT_TRUE(host.port()->handle_valid);
  const auto frames = host.frames_for(50);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().frame.type, 0x41);
}

}  // namespace
}  // namespace qv::sim::test

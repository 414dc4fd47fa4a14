// Bring-up of the stick, in virtual time against a scripted stick.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fake_stick.h"
#include "link/frame.h"
#include "link/state_machine.h"
#include "platform/trace.h"

using namespace qv;
using namespace qv::test;

namespace {

// The states in the order the "RFWstate a -> b" lines show them.
std::vector<unsigned> state_path(const std::string& trace) {
  std::vector<unsigned> path;
  static const std::regex line("RFWstate (\\d+) -> (\\d+)\n");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line);
       it != std::sregex_iterator(); ++it) {
    path.push_back(static_cast<unsigned>(std::stoul((*it)[2])));
  }
  return path;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::vector<unsigned> kOnePass = {0,  1,  2,  6,  7,  8,  10, 12, 14,
                                        16, 18, 20, 22, 24, 26, 28, 30, 32};

}  // namespace

class BringUpTest : public ::testing::Test {
 protected:
  ChatFixture fx;
  FakeStick stick{*fx.port};
  TraceCapture trace;
};

TEST_F(BringUpTest, ReadyStickNeedsNoWriteAndNoReset) {
  EXPECT_EQ(rfw_start(fx.stick), 0);
  std::vector<unsigned> expected = kOnePass;
  expected.push_back(33);
  // the first line shows 0 -> 1 (state 0 is never printed against itself)
  EXPECT_EQ(state_path(trace.text()), std::vector<unsigned>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(stick.writes, 0u);
  EXPECT_EQ(stick.resets, 0u);
  EXPECT_EQ(fx.stick.link_context.config_changes, 0);
  EXPECT_EQ(fx.stick.link_context.stick_serial, 0x12345678u);
  EXPECT_EQ(fx.stick.link_context.stick_firmware, 0x010203u);
  EXPECT_NE(trace.text().find("\tSerial 12345678\n"), std::string::npos);
  EXPECT_NE(trace.text().find("\tFirmware 10203\n"), std::string::npos);
  // nothing was written before the line had been quiet for 500 ms
  EXPECT_GE(fx.port->writes.front().at_us, 500'000u);
}

TEST_F(BringUpTest, OneParameterOffIsWrittenThenTheStickIsResetAndCheckedAgain) {
  stick.params[0x0B] = {0x04};
  EXPECT_EQ(rfw_start(fx.stick), 0);
  const auto path = state_path(trace.text());
  // first pass: 18 -> 19 (write) -> 20; then 32 -> 3 -> 4 -> 5, the restart, a clean pass
  std::vector<unsigned> expected = {1,  2,  6,  7,  8,  10, 12, 14, 16, 18, 19,
                                    20, 22, 24, 26, 28, 30, 32, 3,  4,  5};
  expected.insert(expected.end(), kOnePass.begin(), kOnePass.end());
  expected.push_back(33);
  EXPECT_EQ(path, expected);
  EXPECT_NE(trace.text().find("RFWtx 7: 02 11 02 00 0b 08\n"), std::string::npos);
  EXPECT_NE(trace.text().find("RFreset due to 1 config changes\n"), std::string::npos);
  EXPECT_NE(trace.text().find("RFWstate 255 -> 0\n"), std::string::npos);
  EXPECT_EQ(stick.writes, 1u);
  EXPECT_EQ(stick.resets, 1u);
  EXPECT_EQ(fx.stick.link_context.config_changes, 0);
}

TEST_F(BringUpTest, EveryRequiredParameterIsWrittenWithItsBytes) {
  for (auto& [param, value] : stick.params) {
    if (param != 0x10) std::fill(value.begin(), value.end(), 0x00);
  }
  stick.params[0x10] = {0, 0, 0, 0};
  fx.stick.ConfiguratorChannel = 5;
  EXPECT_EQ(rfw_start(fx.stick), 0);
  for (const char* cmd :
       {"02 11 02 00 05 01\n", "02 11 02 00 06 05\n", "02 11 02 00 07 04\n", "02 11 02 00 09 01\n",
        "02 11 02 00 0a 01\n", "02 11 02 00 0b 08\n", "02 11 02 00 13 02\n", "02 11 02 00 19 02\n",
        "02 11 03 00 1a 10 03\n", "02 11 04 00 1c 2b 2b 2b\n", "02 11 02 00 1b 01\n",
        "02 11 05 00 10 78 56 34 12\n"}) {
    EXPECT_EQ(count_of(trace.text(), cmd), 1u) << cmd;
  }
  EXPECT_NE(trace.text().find("RFreset due to 12 config changes\n"), std::string::npos);
  EXPECT_EQ(stick.resets, 1u);
}

TEST_F(BringUpTest, ChannelParameterFollowsTheConfiguratorChannel) {
  const std::vector<std::pair<uint8_t, uint8_t>> cases = {{0, 21},  {22, 21}, {1, 0},
                                                          {39, 38}, {40, 21}, {255, 21}};
  for (auto [channel, index] : cases) {
    EXPECT_EQ(stick_channel_index(channel), index) << int(channel);
  }
  fx.stick.ConfiguratorChannel = 1;
  EXPECT_EQ(rfw_start(fx.stick), 0);
  EXPECT_EQ(stick.params[0x07], Bytes{0x00});
  EXPECT_EQ(stick.resets, 1u);
}

TEST_F(BringUpTest, ParameterOneCIsComparedByItsFirstByteOnly) {
  stick.params[0x1C] = {0x2B, 0x00, 0x00};
  EXPECT_EQ(rfw_start(fx.stick), 0);
  EXPECT_EQ(stick.writes, 0u);
}

TEST_F(BringUpTest, NoHelloAnswerResetsTheStick) {
  stick.answer_hello = false;
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  const std::string& t = trace.text();
  const size_t timeout = t.find("\n\n*** RFW RXtimeout 300\nERR 29 in State 2,W1\n\n");
  ASSERT_NE(timeout, std::string::npos) << t.substr(0, 3000);
  EXPECT_NE(t.find("RFWstate 2 -> 3\n", timeout), std::string::npos);
  EXPECT_GT(stick.resets, 1u);
  // the hello is given up just over 300 ms after it went out
  const auto& w = fx.port->writes;
  auto hello = std::find_if(w.begin(), w.end(), [](const WireWrite& x) {
    return x.bytes.size() == 4 && x.bytes[1] == 0x01;
  });
  auto reset = std::find_if(w.begin(), w.end(), [](const WireWrite& x) {
    return x.bytes.size() == 4 && x.bytes[1] == 0x00;
  });
  ASSERT_NE(hello, w.end());
  ASSERT_NE(reset, w.end());
  const uint64_t gap_ms = (reset->at_us - hello->at_us) / 1000;
  EXPECT_GT(gap_ms, 300u);
  EXPECT_LE(gap_ms, 341u);
}

TEST_F(BringUpTest, NoResetReplyIsError29InStateFourAndTheResetIsSentAgain) {
  stick.params[0x0B] = {0x04};
  stick.answer_reset = false;
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  EXPECT_NE(trace.text().find("*** RFW RXtimeout 192\nERR 29 in State 4,W1\n\n"),
            std::string::npos);
  EXPECT_GT(stick.resets, 10u);
}

TEST_F(BringUpTest, AnnouncementInTheSameReadAsTheResetReplyIsLost) {
  stick.params[0x0B] = {0x04};
  stick.announce_in_reset_reply = true;
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  const std::string& t = trace.text();
  EXPECT_NE(t.find("ERR 11 in State 5,W0\n\n"), std::string::npos);
  EXPECT_EQ(t.find("RFWstate 255 -> 0"), std::string::npos);
}

TEST_F(BringUpTest, LineThatNeverGoesQuietGivesUpAfter501Steps) {
  for (int i = 0; i < 600; ++i) fx.port->queue({0x55}, uint64_t(i) * 20'000 + 5'000);
  const uint64_t t0 = fx.clock.now_us();
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  EXPECT_EQ(fx.port->writes.size(), 0u);
  EXPECT_EQ(fx.clock.now_us() - t0, 500u * 20'000u);  // 500 pauses of 20 ms
  EXPECT_EQ(state_path(trace.text()), std::vector<unsigned>{1});
}

// A hello reply without a body has no status byte of its own: its "status" is the byte an
// earlier frame left at rx_frame[3]. Here a frame of another type, in the same read just before
// the short reply, leaves that byte.
TEST(BringUpShortHello, HelloReplyWithEmptyBodyIsJudgedByTheByteLeftBehind) {
  struct Case {
    uint8_t left_over;
    bool taken;
  };
  for (const Case c : {Case{0x00, true}, Case{0x05, false}}) {
    SCOPED_TRACE(static_cast<int>(c.left_over));
    ChatFixture f;
    FakeStick s{*f.port};
    TraceCapture trace;
    s.short_hello_reply = true;
    // hello goes out at 520 ms and is answered 1 ms later; the step at 540 ms reads both
    f.port->queue(frame_of(0x84, {c.left_over, 2, 3, 4, 5, 0x81}), 520'500);
    EXPECT_EQ(rfw_start(f.stick), 0);
    const bool timed_out =
        trace.text().find("*** RFW RXtimeout 300\nERR 29 in State 2,W1") != std::string::npos;
    EXPECT_EQ(timed_out, !c.taken) << trace.text().substr(0, 1500);
    EXPECT_EQ(s.resets, c.taken ? 0u : 1u);
  }
}

TEST_F(BringUpTest, RepliesOfAnotherTypeAreShownAndIgnored) {
  fx.port->queue(frame_of(0x84, {1, 2, 3, 4, 5, 0x81}), 522'000);  // hello goes out at 520 ms
  stick.latency_us = 5000;
  EXPECT_EQ(rfw_start(fx.stick), 0);
  EXPECT_NE(trace.text().find("RFW RXunasked 10: 84 06 00 01 02 03 04 05 81\n"), std::string::npos)
      << trace.text().substr(0, 2000);
}

TEST_F(BringUpTest, WriteFailureIsAnErrorOfTheStep) {
  fx.port->write_limit = 0;
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  EXPECT_NE(trace.text().find("ERR 1 in State 2,W0\n\n"), std::string::npos);
}

TEST_F(BringUpTest, ReadFailureWhileAwaitingIsReportedAndResetsTheStick) {
  fx.port->responder = [this](const Bytes& f) {
    if (f.size() >= 2 && f[1] == 0x01) fx.port->read_error = EIO;
  };
  EXPECT_EQ(rfw_start(fx.stick), kNotReady);
  EXPECT_NE(trace.text().find("\n\n*** RFW RXERR 37\nERR 37 in State 2,W1\n\n"), std::string::npos);
}

// Bring-up as start-up runs it: a stick that a killed run left transparent answers nothing until
// the escape; where rfw_start gives up, one escape and a second bring-up bring it back. A stick
// that answers never sees the escape; a silent one costs the escape's time once more.
TEST(BringUpRecovery, OneEscapeWhereBringUpWouldGiveUp) {
  struct Case {
    const char* name;
    bool transparent;
    bool answers_escape;
    int result;
    bool escaped;
  };
  const Case cases[] = {
      {"a stick in command mode", false, true, 0, false},
      {"a stick left transparent", true, true, 0, true},
      {"a stick that answers nothing", true, false, kNotReady, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatFixture f;
    FakeStick stick{*f.port};
    TraceCapture trace;
    stick.transparent = c.transparent;
    stick.answers_escape = c.answers_escape;
    const uint64_t t0 = f.clock.now_us();
    EXPECT_EQ(rfw_bring_up(f.stick), c.result);
    const uint64_t took_ms = (f.clock.now_us() - t0) / 1000;
    const bool escaped = count_of(trace.text(), "RFW not ready: leaving transparent mode\n") == 1;
    EXPECT_EQ(escaped, c.escaped);
    size_t escapes = 0;
    for (const WireWrite& w : f.port->writes) escapes += w.bytes == Bytes{0x2B, 0x2B, 0x2B};
    EXPECT_EQ(escapes, c.escaped ? 1u : 0u);
    EXPECT_FALSE(stick.transparent && c.answers_escape);
    if (c.escaped) {
      EXPECT_GE(took_ms, 10'000u);  // rfw_start gave up first
    } else {
      EXPECT_LT(took_ms, 2'000u);
    }
    if (c.result != 0) {
      EXPECT_LT(took_ms, 10'000u + 1'400u);  // only the escape's time more
    }
  }
}

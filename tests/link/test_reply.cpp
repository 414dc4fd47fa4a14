// Reply waits and leaving transparent mode, in virtual time.
#include <gtest/gtest.h>

#include "link/frame.h"
#include "link/receive.h"
#include "link/reply.h"
#include "platform/trace.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

// Drives the waiting calls against a scripted port and judges them by result code, virtual time
// taken, read count, writes and trace text. A test queues bytes with a delay in microseconds,
// calls the wait, then compares the clock with an earlier reading. LeaveTransparentTest extends
// this fixture with a responder that queues answers as the code under test writes, so a whole
// exchange runs inside one call. Parser state in fx.stick.link_context, the clock and the port's
// counters last for a whole test, so tests that loop over cases take fresh starting values, and
// reset the context where frames are parsed.
class ReplyTest : public ::testing::Test {
 protected:
  // Division drops the fraction, so a check for more than 1000 needs at least 1001 full
  // milliseconds.
  uint32_t elapsed_ms() const {
    return static_cast<uint32_t>((fx.clock.now_us() - start_us) / 1000);
  }
  ChatFixture fx;
  TraceCapture trace;
  // Must stay declared below fx: members are initialised in declaration order, and this one reads
  // fx.clock.
  uint64_t start_us = fx.clock.now_us();
};

TEST_F(ReplyTest, AcceptsOnlyTheAwaitedTypeWithStatusZero) {
  struct Case {
    const char* name;
    Bytes input;
    uint8_t awaited;
    int result;
  };
  // The last case awaits exactly the type that arrives, with status 0, and still gets kNoReply:
  // 0x41 is not a type this wait accepts.
  const std::vector<Case> cases = {
      {"0x73 status 0", frame_of(0x73, {0x00}), 0x73, 0},
      {"0xC4 status 0", frame_of(0xC4, {0x00}), 0xC4, 0},
      {"0x73 status 1", frame_of(0x73, {0x01}), 0x73, kNoReply},
      {"0x73 empty body", frame_of(0x73, {}), 0x73, kNoReply},
      {"other type", frame_of(0x41, {0x00}), 0x73, kNoReply},
      {"type that is never awaited", frame_of(0x41, {0x00}), 0x41, kNoReply},
  };
  for (const Case& c : cases) {
    link_context_reset(fx.stick);
    fx.port->queue(c.input, 5000);
    const uint64_t t0 = fx.clock.now_us();
    EXPECT_EQ(rfw_wait_reply(fx.stick, 1000, c.awaited), c.result) << c.name;
    const uint64_t took_ms = (fx.clock.now_us() - t0) / 1000;
    if (c.result == 0) {
      EXPECT_EQ(took_ms, 5u) << c.name;  // taken the moment it arrives
    } else {
      // A rejected frame neither ends the wait nor shortens it; the upper bound leaves room for
      // about one 10 ms pause past the limit.
      EXPECT_GT(took_ms, 1000u) << c.name;
      EXPECT_LE(took_ms, 1011u) << c.name;
    }
  }
}

TEST_F(ReplyTest, IgnoredFramesArePrinted) {
  fx.port->queue(frame_of(0x73, {0x01}), 2000);
  EXPECT_EQ(rfw_wait_reply(fx.stick, 1000, 0x73), kNoReply);
  // The sixth byte is the XOR of the five before it: 02^73^01^00^01 = 71. PLEN leaves out the
  // leading 02 and so counts 5.
  EXPECT_NE(trace.text().find("Wfor73 RX 6: 02 73 01 00 01 71\n"), std::string::npos)
      << trace.text();
  EXPECT_NE(trace.text().find("Wfor73 PLEN 5 RX 73\n"), std::string::npos);
}

TEST_F(ReplyTest, NothingArrivingPollsEveryTenMilliseconds) {
  EXPECT_EQ(rfw_wait_reply(fx.stick, 1000, 0xC4), kNoReply);
  EXPECT_GT(elapsed_ms(), 1000u);
  EXPECT_LE(elapsed_ms(), 1010u);
  // 1000 ms in steps of 10 makes 100 pauses; the read at the start and the one at the limit bring
  // the count slightly above that.
  EXPECT_GE(fx.port->reads, 100u);
  EXPECT_LE(fx.port->reads, 103u);
}

TEST_F(ReplyTest, FirstAcceptedFrameEndsTheWaitAndDropsTheRestOfTheRead) {
  Bytes both = frame_of(0xC4, {0x00});
  const Bytes second = frame_of(0x84, {1, 2, 3, 4, 50, 0x81});
  both.insert(both.end(), second.begin(), second.end());
  fx.port->queue(both, 1000);
  EXPECT_EQ(rfw_wait_reply(fx.stick, 500, 0xC4), 0);
  EXPECT_EQ(fx.stick.link_context.rx_frame[0], 0xC4);
  EXPECT_EQ(fx.stick.link_context.rx_state, 0);
  // The second frame would be traced as PLEN 10 (type, two length bytes, six body bytes, check
  // byte), so its absence shows that it was not parsed.
  EXPECT_EQ(trace.text().find("PLEN 10"), std::string::npos);
}

TEST_F(ReplyTest, FrameBegunInAnEarlierReadIsCompleted) {
  const Bytes f = frame_of(0x73, {0x00});
  const uint8_t* cursor = f.data();
  // Only 02 73 01 goes in here, leaving the parser in mid-frame. The wait must not reset that
  // state: the remaining 00 00 70 holds no 02 that could start a frame.
  uint16_t remaining = 3;
  EXPECT_EQ(rfw_parse(fx.stick, &cursor, &remaining), 0);
  fx.port->queue(Bytes(f.begin() + 3, f.end()), 1000);
  EXPECT_EQ(rfw_wait_reply(fx.stick, 1000, 0x73), 0);
}

TEST_F(ReplyTest, FailingPortEndsTheWaitEarly) {
  fx.port->read_error = EIO;
  EXPECT_EQ(rfw_wait_reply(fx.stick, 1000, 0x73), kReadFailed);
  // A read error is not retried until the 1000 ms limit.
  EXPECT_LT(elapsed_ms(), 20u);
}

// The stick of these tests: "+++" makes it announce command mode; hello is acknowledged.
class LeaveTransparentTest : public ReplyTest {
 protected:
  void SetUp() override {
    fx.port->responder = [this](const Bytes& f) {
      // The plus signs are counted one byte at a time here, though the port's write log holds them
      // as a single three-byte write.
      if (f == Bytes{0x2B}) {
        // 160 ms falls after the 150 ms silence that follows the escape, so the announcement
        // arrives while 0x73 is being awaited.
        if (++plus_count == 3 && announce) fx.port->queue(frame_of(0x73, {0x00}), 160'000);
        return;
      }
      if (f.size() >= 2 && f[1] == 0x01 && ack_hello) {
        // Both frames arrive in one read, so the wait for the hello's answer has to pass over the
        // 0x84 frame and go on to the 0x41 behind it.
        Bytes reply = frame_of(0x84, {9, 9, 9, 9, 1, 0x81});  // something else first
        const Bytes ack = frame_of(0x41, {0x00});
        reply.insert(reply.end(), ack.begin(), ack.end());
        fx.port->queue(reply, 2000);
      }
    };
  }
  int plus_count = 0;
  bool announce = true;
  bool ack_hello = true;
};

TEST_F(LeaveTransparentTest, EscapeBetweenTwoSilencesThenHello) {
  EXPECT_EQ(rfw_leave_transparent(fx.stick), 0);
  // An assertion rather than an expectation, since the lines below index writes[0] to writes[2].
  ASSERT_EQ(fx.port->writes.size(), 3u);  // "+++", hello, its check byte
  EXPECT_EQ(fx.port->writes[0].bytes, (Bytes{0x2B, 0x2B, 0x2B}));
  EXPECT_EQ(fx.port->writes[0].at_us - start_us, 150'000u);
  // the second silence: 150 ms with nothing sent, then the wait for 0x73 (arrives at 160 ms)
  EXPECT_GE(fx.port->writes[1].at_us - fx.port->writes[0].at_us, 160'000u);
  EXPECT_EQ(fx.port->writes[1].bytes, (Bytes{0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(fx.port->writes[2].bytes, Bytes{0x03});
  EXPECT_NE(trace.text().find("UntranspST RX "), std::string::npos);
}

TEST_F(LeaveTransparentTest, NoAnnouncementGives69AfterAboutOnePointThreeSeconds) {
  announce = false;
  EXPECT_EQ(rfw_leave_transparent(fx.stick), kNoReply);
  // Two silences of 150 ms and a 1000 ms wait for 0x73 add up to 1300 ms.
  EXPECT_GT(elapsed_ms(), 1300u);
  EXPECT_LE(elapsed_ms(), 1311u);
  EXPECT_EQ(fx.port->writes.size(), 1u);  // no hello
}

TEST_F(LeaveTransparentTest, NoHelloAcknowledgementGives72) {
  ack_hello = false;
  EXPECT_EQ(rfw_leave_transparent(fx.stick), kNoCommandMode);
  // Counted from the hello's check byte, the last thing written, so the silences and the wait for
  // 0x73 stay out of the 500 ms.
  const uint64_t after_hello_ms = (fx.clock.now_us() - fx.port->writes[2].at_us) / 1000;
  EXPECT_GT(after_hello_ms, 500u);
  EXPECT_LE(after_hello_ms, 511u);
}

TEST_F(LeaveTransparentTest, HelloNotWrittenGivesItsCode) {
  // Replaces the responder from SetUp. Writing is blocked only once the third plus sign is out, so
  // the escape succeeds, 0x73 still arrives, and the hello is the first write to fail.
  fx.port->responder = [this](const Bytes& f) {
    if (f == Bytes{0x2B} && ++plus_count == 3) {
      fx.port->queue(frame_of(0x73, {0x00}), 160'000);
      fx.port->write_limit = 0;
    }
  };
  EXPECT_EQ(rfw_leave_transparent(fx.stick), kCommandNotWritten);
}

// The receive loop's limit and pacing: a wait tests its limit after each read and pauses 10 ms
// (cut short at the limit), so "more than 100" ends at 101 ms after 12 reads and "at least 100"
// at 100 ms after 11; a window idles to its limit and reads nothing after it.
TEST_F(ReplyTest, TheReceiveLoopEndsExactlyAtItsLimit) {
  struct Case {
    const char* name;
    LimitTest test;
    Pacing pacing;
    uint32_t ended_ms;
    unsigned reads;
  };
  // For a limit of 100, reads fall at 0, 10, ... 100 ms, which makes 11. "More than" is not yet
  // met at 100, so a pause cut to 1 ms leads to a twelfth read at 101.
  const Case cases[] = {
      {"wait, more than", LimitTest::kMoreThan, Pacing::kPoll10ms, 101, 12},
      {"wait, at least", LimitTest::kAtLeast, Pacing::kPoll10ms, 100, 11},
      {"window, more than", LimitTest::kMoreThan, Pacing::kIdleToLimit, 101, 1},
      {"window, at least", LimitTest::kAtLeast, Pacing::kIdleToLimit, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t t0 = fx.clock.now_us();
    const unsigned reads0 = fx.port->reads;
    const ReceiveRules rules{.heading = "X %u: ",
                             .limit_ms = 100,
                             .limit_test = c.test,
                             .pacing = c.pacing,
                             .on_limit = 77};
    // Nothing is queued, so the callback has no frame to accept, and 77 can only come from
    // on_limit.
    EXPECT_EQ(rfw_receive(fx.stick, rules, [](uint16_t) { return std::optional<int>(kOk); }), 77);
    EXPECT_EQ((fx.clock.now_us() - t0) / 1000, c.ended_ms);
    EXPECT_EQ(fx.port->reads - reads0, c.reads);
  }
}

// Within one read: kDrop ends at the first decision and leaves the rest unparsed; kExamine
// parses every frame, and a failure wins over an acceptance wherever it stands.
TEST_F(ReplyTest, DecisionsWithinOneRead) {
  struct Case {
    const char* name;
    ReadRest rest;
    std::vector<uint8_t> statuses;  // one 0x51 frame each; status 0 accepts, else fails
    int result;
    size_t checked;
  };
  const std::vector<Case> cases = {
      {"drop: first acceptance", ReadRest::kDrop, {0, 3}, kOk, 1},
      {"drop: first failure", ReadRest::kDrop, {3, 0}, 3, 1},
      {"examine: failure after acceptance", ReadRest::kExamine, {0, 3, 0}, 3, 3},
      {"examine: the first failure stands", ReadRest::kExamine, {4, 3}, 4, 2},
      {"examine: acceptances only", ReadRest::kExamine, {0, 0}, kOk, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_context_reset(fx.stick);
    Bytes read;
    for (uint8_t s : c.statuses) {
      const Bytes f = frame_of(0x51, {s});
      read.insert(read.end(), f.begin(), f.end());
    }
    // Queued as one piece so that all frames arrive in the same read; the rest rule concerns only
    // what follows within a read.
    fx.port->queue(read, 1000);
    size_t checked = 0;
    const ReceiveRules rules{.heading = "X %u: ", .rest = c.rest, .limit_ms = 500};
    EXPECT_EQ(rfw_receive(fx.stick, rules,
                          [&](uint16_t) -> std::optional<int> {
                            ++checked;
                            // Each frame's status byte serves as the decision itself: 0 equals kOk
                            // and accepts, anything else is the failure code returned. With
                            // kExamine, {0, 3, 0} calls this three times and yields 3; with kDrop,
                            // {0, 3} calls it once and yields kOk.
                            return fx.stick.link_context.rx_frame[kRxStatus];
                          }),
              c.result);
    // The result alone would not show whether later frames were parsed; the number of calls does.
    EXPECT_EQ(checked, c.checked);
  }
}

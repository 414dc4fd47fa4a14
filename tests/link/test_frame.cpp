// The frame codec: bytes on the wire, the receive parser and the dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "link/frame.h"
#include "platform/byte_order.h"
#include "link/state_machine.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

namespace {

// Holds copies in arrival order; a frame that the parser refused leaves no entry here, so tests
// count frames to see what was dropped.
struct Parsed {
  std::vector<Bytes> frames;  // rx_frame[0 .. PLEN-1) of each completed frame
};

// Feeds the chunks through the parser as successive reads.
Parsed parse_chunks(Stick& stick, const std::vector<Bytes>& chunks) {
  Parsed out;
  // The parser writes every frame into this one buffer, so each must be copied out before the next
  // call to rfw_parse overwrites it.
  const auto& frame = stick.link_context.rx_frame;
  for (const Bytes& c : chunks) {
    const uint8_t* cursor = c.data();
    auto remaining = static_cast<uint16_t>(c.size());
    // One read can complete several frames, so the loop calls again until 0 says the chunk is used
    // up. The returned length counts type, two length bytes, body and check byte but not the start
    // byte: a frame with a one-byte body is 6 bytes on the wire and gives 5, of which the first 4
    // are kept.
    while (uint16_t plen = rfw_parse(stick, &cursor, &remaining)) {
      out.frames.emplace_back(frame.begin(), frame.begin() + plen - 1);
    }
    // A chunk that ends inside a frame must be used up as well. The unfinished part lives in the
    // Stick, not in the chunk, which is why the next chunk can carry on from there.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(remaining, 0);
  }
  return out;
}

// Cuts the start byte and the check byte off a wire frame, leaving the same type, length and body
// bytes that parse_chunks keeps, so the two can be compared directly.
Bytes stored(const Bytes& frame) { return Bytes(frame.begin() + 1, frame.end() - 1); }

}  // namespace

// GoogleTest builds a new fixture for each test, so the written bytes, the purge count and the
// trace start afresh; a test that sends in a loop has to clear them itself.
class FrameTest : public ::testing::Test {
 protected:
  ChatFixture fx;
  TraceCapture trace;
};

// The check byte is the XOR of all bytes before it, start byte included: 02 ^ 10 ^ 01 ^ 00 ^ 01 =
// 12. The trace line counts it in its 6 but lists only the five bytes of the command.
TEST_F(FrameTest, StickCommandReadingParameterOne) {
  const uint8_t cmd[] = {0x02, 0x10, 0x01, 0x00, 0x01};
  ASSERT_EQ(rfw_send_raw(fx.stick, cmd, sizeof cmd, 0, 0, kStateOutside), 0);
  EXPECT_EQ(fx.port->all_written(), (Bytes{0x02, 0x10, 0x01, 0x00, 0x01, 0x12}));
  EXPECT_NE(trace.text().find("RFWtx 6: 02 10 01 00 01\n"), std::string::npos);
}

// The length field 09 is 4 destination bytes, 3 PIN bytes and 2 payload bytes. The destination
// goes least significant byte first, the PIN the other way round.
TEST_F(FrameTest, RequestToOneSensorIsFourteenBytesWithPinMostSignificantFirst) {
  fx.stick.ConfiguratorPin = 0x0A1B2C;
  const uint32_t dest = 0x11223344;
  const uint8_t payload[] = {0x05, 0x03};
  ASSERT_EQ(rfw_send_frame(fx.stick, &dest, payload, 2), 0);
  const Bytes expected = framed(
      {0x02, 0x07, 0x09, 0x00, 0x44, 0x33, 0x22, 0x11, 0x0A, 0x1B, 0x2C, 0x05, 0x03});
  EXPECT_EQ(fx.port->all_written(), expected);
  EXPECT_EQ(expected.size(), 14u);
  // header, payload and check byte go out as three writes, after the unread input was purged
  ASSERT_EQ(fx.port->writes.size(), 3u);
  EXPECT_EQ(fx.port->purges, 1u);
}

// With no destination the type is 06 instead of 07 and the length field counts the three PIN bytes
// alone.
TEST_F(FrameTest, RequestWithoutDestinationAndEmptyPayloadIsEightBytes) {
  fx.stick.ConfiguratorPin = 1234567;  // 0x12D687
  ASSERT_EQ(rfw_send_frame(fx.stick, nullptr, nullptr, 0), 0);
  EXPECT_EQ(fx.port->all_written(), framed({0x02, 0x06, 0x03, 0x00, 0x12, 0xD6, 0x87}));
  // an empty payload still leaves its prefix, without a line feed
  EXPECT_NE(trace.text().find("TXmsg 0: "), std::string::npos);
  EXPECT_EQ(trace.text().back(), ' ');
}

TEST_F(FrameTest, TraceNeverShowsTheConfiguratorPin) {
  fx.stick.ConfiguratorPin = 0x0A1B2C;
  const uint32_t dest = 0x11223344;
  const uint8_t payload[] = {0x05, 0x03};
  ASSERT_EQ(rfw_send_frame(fx.stick, &dest, payload, 2), 0);
  EXPECT_NE(trace.text().find("TXmsgH 11 chk=**: 02 07 09 00 44 33 22 11 ** ** **\n"),
            std::string::npos)
      << trace.text();
  EXPECT_EQ(trace.text().find("0a 1b 2c"), std::string::npos);
  EXPECT_NE(trace.text().find("TXmsg 2: 05 03\n"), std::string::npos);
}

// Nothing in the trace is a function of a PIN: the same setting request sent with other PINs
// (the configurator's in the header, a new sensor PIN in the payload) leaves the same trace, byte
// for byte, while the frames on the wire differ, check byte included. A check byte shown beside
// the other bytes would give away the XOR of the PIN bytes.
TEST_F(FrameTest, TraceIsTheSameWhateverThePins) {
  struct Pins {
    int32_t configurator;
    uint32_t sensor;
  };
  // In the last two rows the PIN bytes XOR to zero, so the check byte equals that of the first row
  // and the frames differ in the PIN bytes alone.
  const Pins table[] = {{0, 0},       {1, 0},       {0x0A1B2C, 0}, {9999999, 1234567},
                        {0, 9999999}, {0x010101, 0x010101},         {255, 65280}};
  const uint32_t dest = 0x11223344;
  std::string first_trace;
  std::set<Bytes> frames;
  for (const Pins& p : table) {
    SCOPED_TRACE(p.configurator);
    trace.clear();
    // all_written() joins whatever is in the list, so without this the set would collect growing
    // streams instead of single frames.
    fx.port->writes.clear();
    fx.stick.ConfiguratorPin = p.configurator;
    uint8_t payload[6] = {0x0A, 0x41, 0, 0, 0, 7};
    store_be24(payload + 2, p.sensor);
    // The last two arguments are the offset and the count of the payload bytes to mask: bytes 2 to
    // 4, where store_be24 put the sensor PIN.
    ASSERT_EQ(rfw_send_frame_masked(fx.stick, &dest, payload, 6, 2, 3), 0);
    frames.insert(fx.port->all_written());
    if (first_trace.empty()) first_trace = trace.text();
    EXPECT_EQ(trace.text(), first_trace);
  }
  EXPECT_EQ(first_trace,
            "TXmsgH 11 chk=**: 02 07 0d 00 44 33 22 11 ** ** **\nTXmsg 6: 0a 41 ** ** ** 07\n");
  // A set drops duplicates, so its full size proves that no two rows sent the same frame.
  EXPECT_EQ(frames.size(), std::size(table));
}

TEST_F(FrameTest, DumpSuppressMaskBitZeroSilencesTransmitDumps) {
  fx.stick.DumpSuppressMask = 1;
  const uint8_t payload[] = {0x01};
  ASSERT_EQ(rfw_send_frame(fx.stick, nullptr, payload, 1), 0);
  EXPECT_EQ(trace.text(), "");
}

TEST_F(FrameTest, IncompleteWritesGive31) {
  const uint8_t payload[] = {0x01, 0x02};
  // The header without a destination is 7 bytes, so this limit already cuts it short.
  fx.port->write_limit = 3;
  EXPECT_EQ(rfw_send_frame(fx.stick, nullptr, payload, 2), kFrameNotWritten);
  fx.port->write_limit = SIZE_MAX;
  fx.port->write_error = ETIMEDOUT;
  EXPECT_EQ(rfw_send_frame(fx.stick, nullptr, payload, 2), kFrameNotWritten);
}

TEST_F(FrameTest, StickCommandWriteFailuresGiveOneOrTwo) {
  const uint8_t cmd[] = {0x02, 0x01, 0x00, 0x00};
  fx.port->write_limit = 2;
  EXPECT_EQ(rfw_send_raw(fx.stick, cmd, sizeof cmd, 300, 0x41, 6), kCommandNotWritten);
  fx.port->write_limit = SIZE_MAX;
  fx.port->fail_write_number = 2;  // the second command's check byte
  EXPECT_EQ(rfw_send_raw(fx.stick, cmd, sizeof cmd, 300, 0x41, 6), kCheckNotWritten);
  // Neither failed send may leave a reply wait behind, or a later step would time out on a command
  // that never went out whole.
  EXPECT_EQ(fx.stick.link_context.awaiting_reply, 0);
}

TEST_F(FrameTest, SendRawArmsTheReplyWaitAndResetsTheParser) {
  // A parser left in the middle of a frame, so that the 0 expected below can only come from the
  // send.
  fx.stick.link_context.rx_state = 2;
  const uint8_t cmd[] = {0x02, 0x01, 0x00, 0x00};
  ASSERT_EQ(rfw_send_raw(fx.stick, cmd, sizeof cmd, 300, 0x41, 6), 0);
  EXPECT_EQ(fx.stick.link_context.awaiting_reply, 1);
  EXPECT_EQ(fx.stick.link_context.rx_state, 0);
  EXPECT_EQ(fx.stick.link_context.reply_type, 0x41);
  EXPECT_EQ(fx.stick.link_context.next_state, 6u);
  EXPECT_EQ(fx.stick.link_context.reply_timeout_ms, 300);
  EXPECT_EQ(fx.stick.link_context.tick_base, tick_now());
}

TEST_F(FrameTest, ReadReportsAFailingPort) {
  uint8_t buf[100];
  fx.port->queue({1, 2, 3});
  EXPECT_EQ(rfw_read(fx.stick, buf, 100), 3);
  EXPECT_EQ(rfw_read(fx.stick, buf, 100), 0);
  fx.port->read_error = EIO;
  // Errors come back negated, which keeps them apart from a byte count and from the 0 of an empty
  // line.
  EXPECT_EQ(rfw_read(fx.stick, buf, 100), -kReadFailed);
}

TEST(Parser, TwoFramesSplitAtEveryPoint) {
  Stick stick;
  const Bytes a = frame_of(0x41, {0x00});
  const Bytes b = frame_of(0x84, {0x02, 0x02, 0x00, 0x00, 0x40, 0x81, 0x02});  // 0x02 inside
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  // The first and last cuts give an empty chunk. One Stick serves all rounds, so each round also
  // relies on the parser being back at its start after the last.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    const Parsed p = parse_chunks(stick, {Bytes(stream.begin(), stream.begin() + cut),
                                          Bytes(stream.begin() + cut, stream.end())});
    ASSERT_EQ(p.frames.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(p.frames[0], stored(a));
    EXPECT_EQ(p.frames[1], stored(b));
  }
}

TEST(Parser, SecondFrameOfOneReadStartsRightAfterTheFirst) {
  Stick stick;
  Bytes stream = frame_of(0x41, {0x00});
  const Bytes b = frame_of(0x50, {0x00, 0x07});
  stream.insert(stream.end(), b.begin(), b.end());
  const uint8_t* cursor = stream.data();
  auto remaining = static_cast<uint16_t>(stream.size());
  EXPECT_EQ(rfw_parse(stick, &cursor, &remaining), 5);
  // The cursor moves 6 bytes for a returned 5, because the start byte is not counted.
  EXPECT_EQ(cursor, stream.data() + 6);
  EXPECT_EQ(remaining, b.size());
  EXPECT_EQ(rfw_parse(stick, &cursor, &remaining), 6);
  // When a frame ends exactly with the input, the call that returns it already clears the cursor;
  // no further call is needed.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(remaining, 0);
}

TEST(Parser, ResynchronisesAfterJunkAndBadFrames) {
  Stick stick;
  TraceCapture trace;
  const Bytes good = frame_of(0x73, {0x00});
  Bytes bad = frame_of(0x41, {0x00});
  // The right check byte is 02 ^ 41 ^ 01 = 42, so the frame carries bd and the trace reads "CHK bd
  // calc42". The junk before it leaves no line.
  bad.back() ^= 0xFF;
  Bytes stream{0x55, 0xAA, 0x13};
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), good.begin(), good.end());
  const Parsed p = parse_chunks(stick, {stream});
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0], stored(good));
  char line[64];
  std::snprintf(line, sizeof line, "RFW RXERR CHK %02x calc%02x\n", bad.back(), uint8_t(bad.back() ^ 0xFF));
  EXPECT_EQ(trace.text(), line);
}

TEST(Parser, BadCheckByteEqualToStartByteIsNotTakenAsAStart) {
  Stick stick;
  TraceCapture trace;
  Bytes bad = frame_of(0x41, {0x00});
  // Taken as a start, it would make the next frame's 02 the type and its 73 01 the length, 371.
  // That is over the limit, and the good frame would be lost.
  bad.back() = 0x02;  // wrong check byte that looks like a start byte
  const Bytes good = frame_of(0x73, {0x00});
  Bytes stream = bad;
  stream.insert(stream.end(), good.begin(), good.end());
  const Parsed p = parse_chunks(stick, {stream});
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0], stored(good));
}

TEST(Parser, LengthLimit) {
  Stick stick;
  TraceCapture trace;
  Bytes body257(257, 0x5A);
  const Parsed ok = parse_chunks(stick, {frame_of(0x84, body257)});
  ASSERT_EQ(ok.frames.size(), 1u);
  // 257 is the longest body accepted: with the type and two length bytes that makes 260.
  EXPECT_EQ(ok.frames[0].size(), 260u);

  // L = 258 and 65535: refused at the length, then hunting resumes and finds the next frame
  for (uint16_t big : {uint16_t{258}, uint16_t{65535}}) {
    trace.clear();
    Bytes stream{0x02, 0x84, 0, 0, 0x11};
    store_le16(&stream[kSentLength], big);
    const Bytes good = frame_of(0x41, {0x00});
    stream.insert(stream.end(), good.begin(), good.end());
    const Parsed p = parse_chunks(stick, {stream});
    ASSERT_EQ(p.frames.size(), 1u);
    // The sum is done in int, so 65535 gives 65538. In 16 bits it would wrap to 2 and look like a
    // short frame.
    EXPECT_EQ(trace.text(), "RFW RXERR PKTSIZ " + std::to_string(big + 3) + "\n");
  }
}

TEST(Parser, EmptyBodyGivesPlenFour) {
  Stick stick;
  const Bytes f = frame_of(0x73, {});
  const uint8_t* cursor = f.data();
  auto remaining = static_cast<uint16_t>(f.size());
  // Four is the smallest length a complete frame can give, so 0 is free to mean that no frame is
  // ready.
  EXPECT_EQ(rfw_parse(stick, &cursor, &remaining), 4);
  remaining = 0;
  EXPECT_EQ(rfw_parse(stick, &cursor, &remaining), 0);
  EXPECT_EQ(cursor, nullptr);
}

TEST(ByteOrder, BothOrdersAtAnyAlignment) {
  uint8_t buf[9] = {};
  // The stores return the address just past what they wrote, so calls can be chained; the odd
  // offsets make the access unaligned.
  EXPECT_EQ(store_le16(buf + 1, 0xBEEF), buf + 3);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[2], 0xBE);
  EXPECT_EQ(load_le16(buf + 1), 0xBEEF);
  EXPECT_EQ(store_le32(buf + 3, 0x11223344), buf + 7);
  EXPECT_EQ(load_le32(buf + 3), 0x11223344u);
  EXPECT_EQ(buf[3], 0x44);
  // Reads only the low three of the four bytes stored above, 44 33 22.
  EXPECT_EQ(load_le24(buf + 3), 0x223344u);

  // PINs go most significant byte first; settings values are big-endian 16-bit numbers
  EXPECT_EQ(store_be24(buf, 1234567), buf + 3);  // 0x12D687
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(buf[1], 0xD6);
  EXPECT_EQ(buf[2], 0x87);
  EXPECT_EQ(load_be24(buf), 1234567u);
  // Only the low 16 bits are kept, ff d3; the cast to int16_t below brings the sign back.
  store_be16(buf + 5, static_cast<uint32_t>(-45));  // a negative peak limit
  EXPECT_EQ(buf[5], 0xFF);
  EXPECT_EQ(buf[6], 0xD3);
  EXPECT_EQ(static_cast<int16_t>(load_be16(buf + 5)), -45);
}

TEST(Dump, HexBytesWithBlanksAndLineFeed) {
  TraceCapture trace;
  const uint8_t b[] = {0x00, 0xAB, 0x0F};
  rfw_dump(b, 3, "RFWrx %u: ", 3u);
  // With no bytes to dump, the prefix stands alone and the line stays open.
  rfw_dump(b, 0, "X %d ", 5);
  EXPECT_EQ(trace.text(), "RFWrx 3: 00 ab 0f\nX 5 ");
}

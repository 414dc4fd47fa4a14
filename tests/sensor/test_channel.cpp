// Tuning the stick and the RF channel scan, in virtual time.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "link/frame.h"
#include "platform/trace.h"
#include "app/ui.h"
#include "sensor/channel.h"
#include "sensor/device_list.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

namespace {

struct Box {
  std::string text;
  std::string caption;
};

// Records boxes: the core shows none.
class ListUi final : public Ui {
 public:
  ListUi() { set_ui(this); }
  ~ListUi() override { set_ui(nullptr); }
  BoxAnswer message_box(std::string_view text, std::string_view caption, BoxIcon,
                        BoxButtons) override {
    boxes.push_back({std::string(text), std::string(caption)});
    return BoxAnswer::Ok;
  }
  void set_status(StatusPart, std::string_view) override { ++statuses; }
  void peek() override {}
  void set_wait_cursor(bool) override {}
  void add_list_line(std::string_view) override { ++statuses; }

  std::vector<Box> boxes;
  unsigned statuses = 0;  // status texts and list lines
};

// What the scan reports to its stick's observer.
class ScanObserver final : public Observer {
 public:
  void step(std::string_view text) override { details.emplace_back(text); }
  void channel_heard(const ChannelTally& t) override { heard.push_back(t); }
  void keep_responsive() override { ++peeks; }
  // Asks to stop once this many channels have been announced.
  bool stop_requested() override { return details.size() >= stop_after; }

  std::vector<std::string> details;
  std::vector<ChannelTally> heard;
  unsigned peeks = 0;
  size_t stop_after = SIZE_MAX;
};

struct Heard {
  uint32_t address;
  uint8_t rssi;
  uint64_t delay_us = 20'000;
};

// A stick that switches channels (0x09 -> 0x49) and stores parameter 0x07 (0x11 -> 0x51), and
// the sensors on each channel, which answer the channel probe.
class ChannelStick {
 public:
  explicit ChannelStick(ChatPort& port) : port_(port) {
    port.responder = [this](const Bytes& f) { on_frame(f); };
  }

  std::map<uint8_t, std::vector<Heard>> sensors;  // by stick channel index
  std::map<uint8_t, Bytes> extra;                 // other frames heard on an index
  int refuse_index = -1;                          // no confirmation for this index
  std::vector<uint8_t> tuned;                     // every index the host asked for
  unsigned probes = 0;

 private:
  void on_frame(const Bytes& f) {
    if (f.size() < kFrameOverhead || f[0] != 0x02) return;
    const size_t index_at = kSentBody;  // 0x09: the stick channel index
    if (f[kSentType] == 0x09) {
      tuned.push_back(f[index_at]);
      if (f[index_at] != refuse_index) port_.queue(frame_of(0x49, {0x00}), 1000);
      channel_ = f[index_at];
    } else if (f[kSentType] == 0x06 && f.size() > kSentBroadcastPayload &&
               f[kSentBroadcastPayload] == 0x21) {
      ++probes;
      for (const Heard& h : sensors[channel_]) {
        Bytes body = sensor_frame_head(h.address, h.rssi);
        body.insert(body.end(), {0xA1, 0, 0, 0, 0, 0});
        port_.queue(frame_of(0x84, body), h.delay_us);
      }
      if (extra.count(channel_)) port_.queue(extra[channel_], 30'000);
    }
  }

  ChatPort& port_;
  uint8_t channel_ = 21;
};

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() { fx.stick.observer = &seen_; }
  ChatFixture fx;
  DeviceList device_list;
  ChannelScanResult result;
  TraceCapture trace;
  ListUi ui_;
  ScanObserver seen_;
  ChannelStick stick{*fx.port};
};

Bytes probe_reply(uint32_t a, uint8_t rssi, uint8_t code = 0xA1, size_t body = 11) {
  Bytes b = sensor_frame_head(a, rssi);
  b.push_back(code);
  b.resize(body, 0);
  return frame_of(0x84, b);
}

}  // namespace

TEST_F(ChannelTest, VisitsEveryChannelButTwentyTwoAndTunesBack) {
  device_list.count = 3;
  device_list.records[0].address = 0x99;
  fx.stick.ConfiguratorChannel = 0;
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), 0);

  std::vector<uint8_t> expected = {21};
  for (uint8_t i = 0; i <= 20; ++i) expected.push_back(i);
  for (uint8_t i = 22; i <= 38; ++i) expected.push_back(i);
  expected.push_back(21);  // back to the configurator's channel 0
  EXPECT_EQ(stick.tuned, expected);
  EXPECT_EQ(stick.probes, 39u);

  ASSERT_EQ(seen_.details.size(), 39u);
  EXPECT_EQ(seen_.details.front(), "Checking RF channel 0");
  EXPECT_EQ(seen_.details[21], "Checking RF channel 21");
  EXPECT_EQ(seen_.details[22], "Checking RF channel 23");
  EXPECT_EQ(seen_.details.back(), "Checking RF channel 39");

  EXPECT_TRUE(seen_.heard.empty());
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(ui_.statuses, 0u);  // the scan only reports
  EXPECT_EQ(device_list.count, 0u);
  EXPECT_EQ(device_list.records[0].address, 0u);
}

TEST_F(ChannelTest, ProbeWindowsIdleInsteadOfSpinning) {
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), 0);
  const uint64_t took_ms = fx.clock.now_us() / 1000;
  EXPECT_GE(took_ms, 39u * 500u);
  // A silent window is one read and one wait to its end; a tuning two reads.
  EXPECT_LE(fx.port->reads, 40u * 4u);
  EXPECT_GE(seen_.peeks, 39u * 2u);  // before each channel and after each read
}

// Ctrl-C during the scan: the channel under way is finished, no further one is visited, and the
// stick is tuned back as on every way out.
TEST_F(ChannelTest, AStopRequestEndsTheScanBetweenChannelsAndTunesBack) {
  fx.stick.ConfiguratorChannel = 5;
  stick.sensors[1] = {{0x1234, 90}};  // index 1 is channel 2
  seen_.stop_after = 3;  // channels 0, 1, 2
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), 0);
  EXPECT_EQ(stick.tuned, (std::vector<uint8_t>{21, 0, 1, 4}));
  EXPECT_EQ(stick.probes, 3u);
  ASSERT_EQ(result.count, 1u);
  EXPECT_EQ(result.channels[0].channel, 2);
  EXPECT_EQ(result.probed, 3);  // channels 0..2: the chart shows the rest as never probed
}

TEST_F(ChannelTest, TunesBackToTheConfiguratorsChannel) {
  fx.stick.ConfiguratorChannel = 5;
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), 0);
  EXPECT_EQ(stick.tuned.back(), 4);
  EXPECT_EQ(result.probed, kChannelCount);  // the whole band
}

TEST_F(ChannelTest, TallyPerChannel) {
  // stick indices: channel 3 -> 2, channel 7 -> 6, channel 9 -> 8, channel 0 -> 21
  stick.sensors[2] = {{0x0A0A0A0A, 40}, {0x0A0A0A0A, 40, 60'000}, {0x0B0B0B0B, 60, 90'000}};
  stick.sensors[6] = {{0x0C0C0C0C, 50}, {0x0D0D0D0D, 50, 40'000}, {0x0E0E0E0E, 10, 60'000}};
  stick.sensors[8] = {{0x0F0F0F0F, 0}, {0x01020304, 0, 50'000}};
  stick.sensors[21] = {{0x00FEDCBA, 150}, {0x00ABCDEF, 200, 499'000}};  // the last one just in time
  // not probe replies: a scan reply, and a probe reply that is too short
  stick.extra[2] = probe_reply(0x77777777, 250, 0x81);
  Bytes short_reply = probe_reply(0x66666666, 250, 0xA1, 10);
  stick.extra[6] = short_reply;

  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), 0);
  // channel, replies, strongest, its RSSI: reported as heard and kept in the result alike
  const std::vector<std::tuple<int, unsigned, uint32_t, int>> expected = {
      {0, 2, 0x00ABCDEF, 200},
      {3, 3, 0x0B0B0B0B, 60},
      {7, 3, 0x0C0C0C0C, 50},
      {9, 2, 0x00000000, 0},
  };
  std::vector<std::tuple<int, unsigned, uint32_t, int>> heard;
  for (const ChannelTally& t : seen_.heard) heard.emplace_back(t.channel, t.replies, t.strongest, t.rssi);
  EXPECT_EQ(heard, expected);
  ASSERT_EQ(result.count, 4u);
  EXPECT_EQ(result.channels[1].channel, 3);
  EXPECT_EQ(result.channels[1].replies, 3u);
  EXPECT_EQ(result.channels[1].strongest, 0x0B0B0B0Bu);
  EXPECT_EQ(result.channels[3].rssi, 0);
  EXPECT_NE(trace.text().find("SCANrx 16: 02 84 0b 00 0a 0a 0a 0a 28 a1"), std::string::npos);
}

TEST_F(ChannelTest, TuningFailureEndsTheScanAndStillTunesBack) {
  stick.refuse_index = 4;  // channel 5
  fx.stick.ConfiguratorChannel = 0;
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), kNoChannelChange);
  EXPECT_EQ(result.untuned, 4);
  EXPECT_EQ(result.untuned_back, std::nullopt);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(stick.tuned, (std::vector<uint8_t>{21, 0, 1, 2, 3, 4, 21}));
  EXPECT_EQ(seen_.details.back(), "Checking RF channel 5");
}

TEST_F(ChannelTest, ProbeWriteFailureStillTunesBack) {
  // writes: tuning command and check byte, then the probe's header fails
  fx.port->fail_write_number = 2;
  fx.stick.ConfiguratorChannel = 12;
  EXPECT_EQ(rf_channel_scan(fx.stick, device_list, result), kFrameNotWritten);
  EXPECT_EQ(stick.tuned, (std::vector<uint8_t>{21, 11}));
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST(RfSetChannel, StoredAndTemporaryForms) {
  struct Case {
    const char* name;
    bool stored;
    Bytes command;      // as written, with check byte
    Bytes reply;        // what the stick sends back
    uint64_t delay_us;  // when
    int code;
  };
  const Bytes ok51 = frame_of(0x51, {0x00});
  const Bytes ok49 = frame_of(0x49, {0x00});
  const Bytes stored_cmd = framed({0x02, 0x11, 0x02, 0x00, 0x07, 0x07});
  const Bytes temp_cmd = framed({0x02, 0x09, 0x01, 0x00, 0x07});
  const std::vector<Case> cases = {
      {"stored, confirmed", true, stored_cmd, ok51, 1000, 0},
      {"temporary, confirmed", false, temp_cmd, ok49, 1000, 0},
      {"temporary, confirmed just in time", false, temp_cmd, ok49, 495'000, 0},
      {"temporary, confirmed too late", false, temp_cmd, ok49, 520'000, kNoChannelChange},
      {"stored, answered with the other form's type", true, stored_cmd, ok49, 1000, kNoChannelChange},
      {"temporary, answered with the other form's type", false, temp_cmd, ok51, 1000, kNoChannelChange},
      {"non-zero status", false, temp_cmd, frame_of(0x49, {0x01}), 1000, kNoChannelChange},
      {"empty reply body", true, stored_cmd, frame_of(0x51, {}), 1000, kNoChannelChange},
  };
  for (const Case& c : cases) {
    ChatFixture fx;
    TraceCapture trace;
    ListUi ui;
    fx.port->responder = [&](const Bytes&) { fx.port->queue(c.reply, c.delay_us); };
    const uint64_t t0 = fx.clock.now_us();
    EXPECT_EQ(rf_set_channel(fx.stick, 7, c.stored), c.code) << c.name;
    EXPECT_EQ(fx.port->all_written(), c.command) << c.name;
    if (c.delay_us < 500'000) {  // every reply read is traced, whether it counts or not
      EXPECT_NE(trace.text().find("SetChannelRx "), std::string::npos) << c.name;
      EXPECT_NE(trace.text().find("PLEN "), std::string::npos) << c.name;
    }
    EXPECT_TRUE(ui.boxes.empty()) << c.name;  // the caller words a failure
    if (c.code == 0) continue;
    const uint64_t took_ms = (fx.clock.now_us() - t0) / 1000;
    EXPECT_GT(took_ms, 500u) << c.name;
    EXPECT_LE(took_ms, 511u) << c.name;
  }
}

TEST(RfSetChannel, CommandNotWrittenIsReported) {
  ChatFixture fx;
  TraceCapture trace;
  ListUi ui;
  fx.port->fail_write_number = 1;  // the check byte
  EXPECT_EQ(rf_set_channel(fx.stick, 30, false), kCheckNotWritten);
}

TEST(RfSetChannel, FailingPortEndsTheWaitEarly) {
  ChatFixture fx;
  TraceCapture trace;
  ListUi ui;
  fx.port->read_error = EIO;
  const uint64_t t0 = fx.clock.now_us();
  EXPECT_EQ(rf_set_channel(fx.stick, 3, true), kReadFailed);
  EXPECT_LT((fx.clock.now_us() - t0) / 1000, 20u);
}

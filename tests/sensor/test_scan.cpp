// The sensor scan and the DeviceList, against a stick and sensors played in virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/frame.h"
#include "platform/byte_order.h"
#include "platform/trace.h"
#include "sensor/device_list.h"
#include "sensor/scan.h"
#include "support/chat_port.h"

using namespace qv;
using namespace qv::test;

namespace {

// Plays a stick and its sensors against sensor_scan on a virtual clock, then checks reply decoding
// and sorted insertion into a DeviceList separately. A scan test describes the sensors and, where
// needed, hooks for confirmations or scan requests, then runs the scan. Frames the scan writes
// come back through the port's responder into on_frame, which logs them and queues confirmations
// and sensor replies with a delay. The assertions then compare the return code, the list, the
// logged requests, the elapsed virtual time and the trace text.
constexpr uint64_t kMs = 1000;  // virtual time is counted in microseconds

// One reply to a scan request; the delay counts from the moment the request is seen. The firmware
// minor lets a test tell two replies of one sensor apart.
struct Answer {
  uint64_t delay_ms;
  uint8_t rssi;
  uint8_t firmware_minor = 4;
};

// A sensor as the scan sees it: answers every scan request until an exclusion names it.
struct FakeSensor {
  uint32_t address;
  // Played again for each scan request until the sensor is excluded; two entries make it answer
  // twice in one window.
  std::vector<Answer> answers;
  bool excluded = false;
};

Bytes le32(uint32_t v) {
  Bytes b(4);
  store_le32(b.data(), v);
  return b;
}

// Body offsets of a scan reply, 24 bytes: 0..3 sender (LE), 4 RSSI, 5 message code 0x81,
// 6..14 unused, 15..17 RF version, 18 unused, 19..21 firmware, 22..23 build (LE).
constexpr size_t kReplyRfPatch = 15;
// The RF version lies patch first and the firmware version major first: bytes 3, 1, 2 read as
// "2.1.3", but 2, 4, 7 as "2.4.7".
constexpr size_t kReplyRfMinor = 16;
constexpr size_t kReplyRfMajor = 17;
constexpr size_t kReplyFirmwareMajor = 19;  // bit 7: in the bootloader
constexpr size_t kReplyFirmwareMinor = 20;
constexpr size_t kReplyFirmwarePatch = 21;
constexpr size_t kReplyBuild = 22;
constexpr size_t kReplyLength = 24;

Bytes scan_reply_body(uint32_t address, uint8_t rssi, uint8_t rf_patch = 3, uint8_t rf_minor = 1,
                      uint8_t rf_major = 2, uint8_t fw_major = 0x02, uint8_t fw_minor = 4,
                      uint8_t fw_patch = 7, uint16_t build = 272) {
  Bytes b = sensor_frame_head(address, rssi);
  b.push_back(0x81);
  // Zero-fills the unused bytes and gives the body its full length, which the indexed writes below
  // depend on.
  b.resize(kReplyLength, 0);
  b[kReplyRfPatch] = rf_patch;
  b[kReplyRfMinor] = rf_minor;
  b[kReplyRfMajor] = rf_major;
  b[kReplyFirmwareMajor] = fw_major;
  b[kReplyFirmwareMinor] = fw_minor;
  b[kReplyFirmwarePatch] = fw_patch;
  // 272 is 0x0110, so the bytes 10 01 go to offsets 22 and 23.
  store_le16(&b[kReplyBuild], build);
  return b;
}

Bytes scan_reply(uint32_t address, uint8_t rssi, uint8_t fw_minor = 4) {
  return frame_of(0x84, scan_reply_body(address, rssi, 3, 1, 2, 0x02, fw_minor));
}

// A request as on_frame saw it: the virtual time of its arrival, and its payload without header
// and check byte.
struct Request {
  uint64_t at_us;
  Bytes payload;
};

}  // namespace

// The stick confirms every request without destination with 0xC4 after confirm_delay_ms
// (unless confirm says no); the sensors answer scan requests and obey exclusions.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.port->responder = [this](const Bytes& f) { on_frame(f); };
  }

  // Runs inside the scan's own write, so replies are queued before the scan starts to wait for
  // them. A failing ASSERT leaves just this function: the frame is then neither logged nor
  // answered, and the scan carries on.
  void on_frame(const Bytes& f) {
    ASSERT_GE(f.size(), 8u);
    ASSERT_EQ(f[kSentType], 0x06) << "the scan sends requests without destination only";
    Bytes payload(f.begin() + kSentBroadcastPayload, f.end() - 1);
    // Logged before the confirmation is decided, so that unconfirmed requests count too.
    requests.push_back({fx.clock.now_us(), payload});
    if (!confirm || confirm(payload)) fx.port->queue(frame_of(0xC4, {0x00}), confirm_delay_ms * kMs);
    if (payload[0] == 0x02) {
      // Exclusion: 1 mode, 2 count, 3.. the addresses (LE).
      if (payload[1] == 0) {
        // Mode 0 lifts the exclusions; the scan opens with it, as 02 00 00.
        for (auto& s : sensors) s.excluded = false;
      } else {
        // Address i starts at offset 3 + 4 * i, so the second one is read from offset 7.
        for (size_t i = 0; i < payload[2]; ++i) {
          const uint32_t a = load_le32(&payload[3 + 4 * i]);
          for (auto& s : sensors) {
            if (s.address == a) s.excluded = true;
          }
        }
      }
    } else if (payload[0] == 0x01) {
      // The hook comes before the sensors' replies, so it can break the port or queue a frame of
      // its own first.
      if (on_scan_request) on_scan_request();
      for (const auto& s : sensors) {
        if (s.excluded) continue;
        for (const Answer& a : s.answers) {
          fx.port->queue(scan_reply(s.address, a.rssi, a.firmware_minor), a.delay_ms * kMs);
        }
      }
    }
  }

  std::vector<uint32_t> addresses() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < device_list.count; ++i) out.push_back(device_list.records[i].address);
    return out;
  }

  // Counts by the first payload byte: 0x01 is a scan request, 0x02 an exclusion of either mode.
  size_t count_requests(uint8_t type) const {
    size_t n = 0;
    for (const auto& r : requests) n += r.payload[0] == type;
    return n;
  }

  ChatFixture fx;
  DeviceList device_list;
  TraceCapture trace;
  std::vector<FakeSensor> sensors;
  std::vector<Request> requests;
  // Gets the payload and decides whether 0xC4 is sent; while unset, each request is confirmed.
  // Refusing does not stop the sensors from obeying the request.
  std::function<bool(const Bytes&)> confirm;
  std::function<void()> on_scan_request;
  uint64_t confirm_delay_ms = 5;
};

TEST_F(ScanTest, NoSensorOpensScansOneWindowAndEnds) {
  device_list.count = 1;  // left over from an earlier scan
  device_list.records[0].address = 0x99;
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  EXPECT_EQ(device_list.count, 0u);
  EXPECT_EQ(device_list.records[0].address, 0u);

  ASSERT_EQ(requests.size(), 2u);  // no exclusion with mode 1
  EXPECT_EQ(requests[0].payload, (Bytes{0x02, 0x00, 0x00}));
  EXPECT_EQ(requests[1].payload, (Bytes{0x01, 0x05, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The clock still stands where the scan returned, so this is the time from the scan request to
  // the end of its 500 ms window.
  const uint64_t window_ms = (fx.clock.now_us() - requests[1].at_us) / kMs;
  EXPECT_GT(window_ms, 500u);
  EXPECT_LE(window_ms, 502u);
  // The window idles on the port instead of polling it: a handful of reads, not thousands.
  EXPECT_LT(fx.port->reads, 10u);
}

TEST_F(ScanTest, RecordsAreOrderedByRssiAndExcludedInThatOrder) {
  // The replies arrive with RSSI 40, 90, 60, so neither arrival order nor its reverse gives the
  // expected 90, 60, 40.
  sensors = {{0xA0000040, {{10, 40}}}, {0xA0000090, {{20, 90}}}, {0xA0000060, {{30, 60}}}};
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  EXPECT_EQ(addresses(), (std::vector<uint32_t>{0xA0000090, 0xA0000060, 0xA0000040}));
  EXPECT_EQ(device_list.records[0].rssi, 90);
  EXPECT_STREQ(device_list.records[0].rf_version.data(), "2.1.3");
  EXPECT_STREQ(device_list.records[0].firmware_version.data(), "2.4.7_272");

  ASSERT_EQ(requests.size(), 4u);  // open, scan, exclude three, scan (nobody answers: end)
  // Mode 1 and count 3, then three addresses of four bytes in list order: 3 + 3 * 4 = 15 bytes.
  Bytes exclusion{0x02, 0x01, 0x03};
  for (uint32_t a : {0xA0000090u, 0xA0000060u, 0xA0000040u}) {
    const Bytes le = le32(a);
    exclusion.insert(exclusion.end(), le.begin(), le.end());
  }
  EXPECT_EQ(requests[2].payload, exclusion);
  EXPECT_EQ(requests[2].payload.size(), 15u);
  EXPECT_EQ(requests[3].payload[0], 0x01);
  EXPECT_NE(trace.text().find("Scan exclude 3 devices\n"), std::string::npos);
  EXPECT_NE(trace.text().find("SCANrx "), std::string::npos);
}

TEST_F(ScanTest, EqualRssiKeepsArrivalOrder) {
  // Arrival is B3, B1, B2, B4, B5 by delay, unlike the order written here. B4 goes to the front
  // with 70; the four with 50 must stay as they arrived.
  sensors = {{0xB1, {{10, 50}}}, {0xB2, {{20, 50}}}, {0xB3, {{5, 50}}}, {0xB4, {{40, 70}}},
             {0xB5, {{50, 50}}}};
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  EXPECT_EQ(addresses(), (std::vector<uint32_t>{0xB4, 0xB3, 0xB1, 0xB2, 0xB5}));
}

TEST_F(ScanTest, SensorAnsweringTwiceKeepsItsLaterReplysPlaceAndValues) {
  // C1 is listed with 50, then C2 and C3 arrive with 70 and 60. Its second reply with 65 must lift
  // it from last place to between them, without leaving a second record.
  sensors = {{0xC1, {{10, 50, 1}, {40, 65, 9}}}, {0xC2, {{20, 70}}}, {0xC3, {{30, 60}}}};
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  EXPECT_EQ(addresses(), (std::vector<uint32_t>{0xC2, 0xC1, 0xC3}));
  EXPECT_EQ(device_list.records[1].rssi, 65);
  EXPECT_STREQ(device_list.records[1].firmware_version.data(), "2.9.7_272");
  EXPECT_EQ(requests[2].payload[2], 3);  // excluded once
}

TEST_F(ScanTest, ReplyAfterTheWindowIsNotTakenAndTheConfirmationWaitDropsIt) {
  confirm_delay_ms = 30;  // the exclusion's confirmation comes after the late reply
  // D2's reply comes at 510 ms, when the window has closed and the scan waits about 30 ms for the
  // exclusion's 0xC4. That wait discards it. In the second cycle D2 is late again, so no record is
  // added and the scan ends.
  sensors = {{0xD1, {{100, 50}}}, {0xD2, {{510, 90}}}};
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  EXPECT_EQ(addresses(), std::vector<uint32_t>{0xD1});
  EXPECT_NE(trace.text().find("Wforc4 PLEN 28 RX 84\n"), std::string::npos) << trace.text();
}

TEST_F(ScanTest, OpeningExclusionNotConfirmedGives69WithoutScanRequest) {
  confirm = [](const Bytes&) { return false; };
  const uint64_t t0 = fx.clock.now_us();
  EXPECT_EQ(sensor_scan(fx.stick, device_list), kNoReply);
  EXPECT_EQ(requests.size(), 1u);
  // The upper bound shows that the scan gives up after a single wait of about 500 ms and does not
  // repeat the request.
  const uint64_t took_ms = (fx.clock.now_us() - t0) / kMs;
  EXPECT_GT(took_ms, 500u);
  EXPECT_LE(took_ms, 511u);
}

TEST_F(ScanTest, ExclusionNotConfirmedGives69AndKeepsTheRecords) {
  // Refuses mode 1 only, so the opening exclusion passes and the scan fails after its first
  // window, with both sensors already listed.
  confirm = [](const Bytes& p) { return !(p[0] == 0x02 && p[1] == 0x01); };
  sensors = {{0xE1, {{10, 50}}}, {0xE2, {{20, 60}}}};
  EXPECT_EQ(sensor_scan(fx.stick, device_list), kNoReply);
  EXPECT_EQ(addresses(), (std::vector<uint32_t>{0xE2, 0xE1}));
  EXPECT_EQ(count_requests(0x01), 1u);
}

TEST(ScanWriteFailure, EndsTheScanWith31AndSendsNothingMore) {
  // Each request goes out as three writes: header, payload, check byte. Failing call 0 is the
  // opening exclusion, 3 the scan request, 7 the payload of the first exclusion with mode 1.
  for (int failing : {0, 2, 3, 7}) {
    SCOPED_TRACE(failing);
    ChatFixture fx;
    DeviceList device_list;
    TraceCapture trace;
    size_t requests = 0;
    // Counts write calls from zero, so it is also the number of writes that succeed before the
    // failure.
    fx.port->fail_write_number = failing;
    fx.port->responder = [&](const Bytes& f) {
      ++requests;
      fx.port->queue(frame_of(0xC4, {0x00}), 5 * kMs);
      // Offset 7 is the first payload byte. Without this reply there would be no sensor to
      // exclude, and write 7 would not be reached.
      if (f[7] == 0x01) fx.port->queue(scan_reply(0xF1, 50), 10 * kMs);
    };
    EXPECT_EQ(sensor_scan(fx.stick, device_list), kFrameNotWritten);
    // Whole frames sent before the failure: 7 / 3 = 2, the opening exclusion and the scan request.
    // For 2 it is 0, as the first frame lacks its check byte.
    EXPECT_EQ(requests, static_cast<size_t>(failing / 3));
    EXPECT_EQ(fx.port->writes.size(), static_cast<size_t>(failing));
  }
}

TEST_F(ScanTest, FailingPortEndsTheScanAtOnce) {
  sensors = {{0xF1, {{300, 50}}}};
  // Set when the scan request goes out, so the opening exclusion is still confirmed. The scan must
  // return on the error and not wait for the reply due at 300 ms.
  on_scan_request = [this] { fx.port->read_error = EIO; };
  const uint64_t t0 = fx.clock.now_us();
  EXPECT_EQ(sensor_scan(fx.stick, device_list), kReadFailed);
  EXPECT_LT((fx.clock.now_us() - t0) / kMs, 20u);
}

TEST_F(ScanTest, OnlyScanRepliesMakeRecords) {
  // Each case spoils one property of an otherwise valid reply, so a rejection can be traced to
  // that property.
  Bytes short_body = scan_reply_body(0x71, 50);
  short_body.pop_back();
  Bytes ack_body = scan_reply_body(0x72, 50);
  ack_body[5] = 0x85;  // an acknowledgement left over from an earlier command
  struct Case {
    const char* name;
    Bytes frame;
  };
  const std::vector<Case> cases = {
      {"body of 23 bytes", frame_of(0x84, short_body)},
      {"message code 0x85", frame_of(0x84, ack_body)},
      {"frame type 0x85", frame_of(0x85, scan_reply_body(0x73, 50))},
  };
  for (const Case& c : cases) {
    requests.clear();
    // No fake sensors are set up here, so this frame is the only candidate for a record. One scan
    // request then shows that the cycle counted as empty.
    on_scan_request = [&] { fx.port->queue(c.frame, 20 * kMs); };
    EXPECT_EQ(sensor_scan(fx.stick, device_list), 0) << c.name;
    EXPECT_EQ(device_list.count, 0u) << c.name;
    EXPECT_EQ(count_requests(0x01), 1u) << c.name;
  }
}

TEST_F(ScanTest, TwentyFiveSensorsFillTheListAndTheScanStillEnds) {
  // The 21st and later arrivals are dropped; they are never excluded and keep answering, but
  // a cycle in which only they answer adds or refreshes no record.
  for (uint32_t i = 0; i < 25; ++i) {
    // Later arrivals are stronger, so the dropped ones, with RSSI 120 to 124, would have led the
    // list. When it is full, arrival decides and not RSSI.
    sensors.push_back({0x5000 + i, {{10 + i, static_cast<uint8_t>(100 + i)}}});
  }
  EXPECT_EQ(sensor_scan(fx.stick, device_list), 0);
  ASSERT_EQ(device_list.count, 20u);
  for (size_t i = 0; i < 20; ++i) {
    // The 20th arrival, 0x5013 with RSSI 119, comes first, and 0x5000 with 100 last.
    EXPECT_EQ(device_list.records[i].address, 0x5000u + 19 - i);
    EXPECT_EQ(device_list.records[i].rssi, 119 - i);
  }
  EXPECT_EQ(count_requests(0x01), 2u);
  ASSERT_EQ(requests[2].payload[0], 0x02);
  EXPECT_EQ(requests[2].payload[2], 20);
  EXPECT_EQ(requests[2].payload.size(), 3u + 4 * 20);
}

TEST(ScanReplyDecoding, VersionsAndBootloader) {
  struct Case {
    const char* name;
    Bytes body;
    const char* rf;
    const char* firmware;
    int32_t bootloader;
  };
  const std::vector<Case> cases = {
      {"plain", scan_reply_body(1, 50, 3, 1, 2, 0x02, 4, 7, 0x0110), "2.1.3", "2.4.7_272", 0},
      {"bootloader", scan_reply_body(1, 50, 3, 1, 2, 0x82, 4, 7, 0x0110), "2.1.3", "BL 2.4.7_272", 1},
      {"bits 5 and 6 are not the major", scan_reply_body(1, 50, 0, 0, 0, 0x61, 0, 0, 0), "0.0.0",
       "1.0.0_0", 0},
      {"longest texts", scan_reply_body(1, 50, 255, 255, 255, 0xFF, 255, 255, 65535),
       "255.255.255", "BL 31.255.255_65535", 1},
  };
  for (const Case& c : cases) {
    // Takes a bare pointer without a length, so the caller must supply a full 24-byte body. The
    // major is the low five bits of its byte: 0x61 gives 1, 0x82 gives 2 with the bootloader bit,
    // 0xFF gives 31.
    const DeviceRecord r = sensor_scan_record(c.body.data());
    EXPECT_EQ(r.address, 1u) << c.name;
    EXPECT_EQ(r.rssi, 50) << c.name;
    EXPECT_STREQ(r.rf_version.data(), c.rf) << c.name;
    EXPECT_STREQ(r.firmware_version.data(), c.firmware) << c.name;
    EXPECT_EQ(r.in_bootloader, c.bootloader) << c.name;
  }
  // The longest firmware text fills its field exactly, terminator included.
  EXPECT_EQ(std::strlen("BL 31.255.255_65535") + 1, DeviceRecord{}.firmware_version.size());
}

class DeviceListTest : public ::testing::Test {
 protected:
  // Derives the texts and the bootloader flag from the address, so a record that was moved only in
  // part no longer matches.
  static DeviceRecord record(uint32_t address, uint8_t rssi) {
    DeviceRecord r;
    r.address = address;
    r.rssi = rssi;
    std::snprintf(r.rf_version.data(), r.rf_version.size(), "rf%u", address);
    std::snprintf(r.firmware_version.data(), r.firmware_version.size(), "fw%u", address);
    r.in_bootloader = static_cast<int32_t>(address & 1);
    return r;
  }
  // Compares the version fields over their whole length, including what follows the terminator.
  static bool same(const DeviceRecord& a, const DeviceRecord& b) {
    return a.address == b.address && a.rssi == b.rssi && a.rf_version == b.rf_version &&
           a.firmware_version == b.firmware_version && a.in_bootloader == b.in_bootloader &&
           a.seen == b.seen;
  }

  DeviceList device_list;
};

TEST_F(DeviceListTest, InsertingAheadLeavesTheOthersIntact) {
  const std::vector<DeviceRecord> before = {record(1, 90), record(2, 70), record(3, 60),
                                            record(4, 60), record(5, 10)};
  for (const auto& r : before) ASSERT_TRUE(device_list_insert(device_list, r));
  // 80 belongs between 90 and 70, so four records move down one place; the two with 60 must keep
  // their order.
  ASSERT_TRUE(device_list_insert(device_list, record(6, 80)));
  const std::vector<DeviceRecord> expected = {before[0], record(6, 80), before[1], before[2],
                                              before[3], before[4]};
  ASSERT_EQ(device_list.count, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(same(device_list.records[i], expected[i])) << i;
  }
}

TEST_F(DeviceListTest, ARepeatedAddressMovesToItsNewPlace) {
  for (const auto& r : {record(1, 90), record(2, 70), record(3, 60)})
    device_list_insert(device_list, r);
  // Drops from 90 to 65, so the record has to move from the first place to between 70 and 60 while
  // the count stays 3.
  DeviceRecord again = record(1, 65);
  again.firmware_version = {'n', 'e', 'w'};
  ASSERT_TRUE(device_list_insert(device_list, again));
  ASSERT_EQ(device_list.count, 3u);
  EXPECT_TRUE(same(device_list.records[0], record(2, 70)));
  EXPECT_TRUE(same(device_list.records[1], again));
  EXPECT_TRUE(same(device_list.records[2], record(3, 60)));
  EXPECT_EQ(device_list.records[3].address, 0u);  // the freed slot stays empty
}

TEST_F(DeviceListTest, AFullListDropsNewSensorsButStillRefreshesItsOwn) {
  for (uint32_t i = 0; i < kDeviceListCapacity; ++i) {
    // RSSI rises with the address, so each insertion goes to the front and address 100, with 50,
    // ends up last.
    ASSERT_TRUE(device_list_insert(device_list, record(100 + i, static_cast<uint8_t>(50 + i))));
  }
  const DeviceList full = device_list;
  // Stronger than any listed sensor, yet refused: a full list does not push out its weakest
  // record.
  EXPECT_FALSE(device_list_insert(device_list, record(7, 200)));
  for (size_t i = 0; i < kDeviceListCapacity; ++i) {
    EXPECT_TRUE(same(device_list.records[i], full.records[i])) << i;
  }
  EXPECT_TRUE(
      device_list_insert(device_list, record(100, 255)));  // already listed: moves to the front
  EXPECT_EQ(device_list.count, kDeviceListCapacity);
  EXPECT_EQ(device_list.records[0].address, 100u);
}

// The simulated sensors behind the stick as the simulator's tests drive them: hand-built
// radio requests, the sensor frames that come back, firmware files and a bench that holds the
// stick, its sensors and the host, all in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "sim/scenario.h"
#include "sim/sensor_model.h"
#include "sim/sim_host.h"

namespace qv::sim::test {

// ---- building requests ---------------------------------------------------------------------

inline Bytes le32(uint32_t v) {
  Bytes b(4);
  store_le32(b.data(), v);
  return b;
}

// The PIN in a radio request: three bytes, most significant first.
inline Bytes pin3(uint32_t pin) {
  Bytes b(3);
  store_be24(b.data(), pin);
  return b;
}

// A radio request without destination (frame 0x06).
inline Bytes broadcast(const Bytes& payload, uint32_t pin = 0) {
  Bytes body = pin3(pin);
  body.insert(body.end(), payload.begin(), payload.end());
  return frame(0x06, body);
}

// A radio request to one sensor (frame 0x07).
inline Bytes addressed(uint32_t to, const Bytes& payload, uint32_t pin = 0) {
  Bytes body = le32(to);
  const Bytes p = pin3(pin);
  body.insert(body.end(), p.begin(), p.end());
  body.insert(body.end(), payload.begin(), payload.end());
  return frame(0x07, body);
}

inline const Bytes kScan{0x01, 5, 0x32, 0, 0, 0, 0, 0};
inline const Bytes kProbe{0x21, 5, 0x32, 0, 0, 0, 0, 0};
inline const Bytes kOpenScan{0x02, 0, 0};

inline Bytes exclude(const std::vector<uint32_t>& addresses) {
  Bytes p{0x02, 1, static_cast<uint8_t>(addresses.size())};
  for (uint32_t a : addresses) {
    const Bytes b = le32(a);
    p.insert(p.end(), b.begin(), b.end());
  }
  return p;
}

// A 14-byte command request: 0 type, 1 code, 2..3 value (LE), 4 byte a, 5 byte b,
// 6..13 zero.
inline Bytes command(uint8_t code, uint16_t value = 0, uint8_t a = 0, uint8_t b = 0,
                     uint8_t type = 0x05) {
  Bytes p(14, 0);
  p[0] = type;
  p[1] = code;
  store_le16(&p[2], value);
  p[4] = a;
  p[5] = b;
  return p;
}

inline const Bytes kIdentify = command(3, 5, 0xAA, 0x55);

inline Bytes block_request(uint16_t n, uint8_t fill, uint8_t type = 0x08) {
  // 0 type, 1 zero, 2..3 block number (LE), 4..131 the block's bytes.
  Bytes p{type, 0x00, 0, 0};
  store_le16(&p[2], n);
  for (int i = 0; i < 128; ++i) p.push_back(static_cast<uint8_t>(fill + (i & 0x0F)));
  return p;
}

// ---- reading replies -----------------------------------------------------------------------

struct SensorFrame {
  uint64_t t_us = 0;
  uint32_t sender = 0;
  uint8_t rssi = 0;
  Bytes body;   // the whole 0x84 body: sender, rssi, message code ...
  Bytes reply;  // from the message code on
};

inline std::vector<SensorFrame> sensor_frames(Host& host, uint32_t ms) {
  std::vector<SensorFrame> out;
  for (const TimedFrame& f : host.frames_for(ms)) {
    if (f.frame.type != 0x84 || f.frame.body.size() < 6) continue;
    const Bytes& b = f.frame.body;
    SensorFrame s;
    s.t_us = f.t_us;
    s.sender = load_le32(b.data());
    s.rssi = b[4];
    s.body = b;
    s.reply.assign(b.begin() + 5, b.end());
    out.push_back(std::move(s));
  }
  return out;
}

// Everything a scenario is, with a ready stick on the default channel.
inline Scenario scenario_of(const std::string& sensors, uint64_t seed = 1,
                            const std::string& extra = "") {
  std::string error;
  const std::string text = R"({"seed": )" + std::to_string(seed) +
                           R"(, "stick": {"fresh": false, "channel": 21}, )" + extra +
                           R"( "sensors": )" + sensors + "}";
  auto s = parse_scenario_text(text, &error);
  if (!s) {
    ADD_FAILURE() << error;
    return Scenario{};
  }
  return *s;
}

// The stick, its sensors and the host in one object.
class Bench {
 public:
  explicit Bench(const Scenario& s) : rig_(s), host_(rig_) {}

  Host& host() { return host_; }
  SimRig& rig() { return rig_; }
  const SimSensor& sensor(uint32_t address) {
    const SimSensor* s = medium().find(address);
    EXPECT_NE(s, nullptr) << std::hex << address;
    return *s;
  }
  SensorMedium& medium() { return dynamic_cast<SensorMedium&>(*rig_.radio); }

  // Sends a request and returns the sensor frames that come within ms.
  std::vector<SensorFrame> exchange(const Bytes& request, uint32_t ms = 100) {
    host_.write(request);
    return sensor_frames(host_, ms);
  }
  // A broadcast and the stick's 0xC4 confirmation.
  void confirmed_broadcast(const Bytes& payload) {
    host_.write(broadcast(payload));
    const auto f = host_.next_frame(100);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->frame.type, 0xC4);
  }
  // Opens a scan window and returns who answered within it, in arrival order.
  std::vector<uint32_t> scan_window() {
    host_.write(broadcast(kScan));
    std::vector<uint32_t> who;
    for (const SensorFrame& f : sensor_frames(host_, 500))
      if (f.reply[0] == 0x81) who.push_back(f.sender);
    return who;
  }
  void stick_command(uint8_t type, const Bytes& body, uint8_t reply_type) {
    const auto reply = host_.ask(type, body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->type, reply_type);
    EXPECT_EQ(reply->body, Bytes{0});
  }

 private:
  SimRig rig_;
  Host host_;
};

inline std::set<uint32_t> as_set(const std::vector<uint32_t>& v) { return {v.begin(), v.end()}; }

// ---- firmware files and programming --------------------------------------------------------

// CRC-32 of ISO-HDLC, bit by bit: the oracle the images below are built with.
inline uint32_t crc32_bitwise(const Bytes& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return ~crc;
}

// A firmware file of `blocks` 128-byte blocks: 0..3 CRC-32 of bytes 4.., 4..5 block count,
// 6..9 "RSBS", then a pattern; the blocks listed in `empty` are all 0xFF.
inline Bytes firmware_file(uint16_t blocks, uint8_t seed, const std::set<uint16_t>& empty = {}) {
  Bytes f(size_t{blocks} * 128);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  for (uint16_t n : empty) std::fill_n(f.begin() + n * 128, 128, uint8_t{0xFF});
  store_le16(&f[4], blocks);
  std::copy_n("RSBS", 4, f.begin() + 6);
  store_le32(&f[0], crc32_bitwise(f, 4));
  return f;
}

inline Bytes block_of(const Bytes& file, uint16_t n, uint8_t type = 0x08) {
  Bytes p{type, 0x00, 0, 0};
  store_le16(&p[2], n);
  p.insert(p.end(), file.begin() + n * 128, file.begin() + (n + 1) * 128);
  return p;
}

inline bool all_ff(const Bytes& b, size_t from, size_t n) {
  return std::all_of(b.begin() + from, b.begin() + from + n, [](uint8_t v) { return v == 0xFF; });
}

// The only acknowledgement of `payload` within 100 ms, from the message code on; empty when none.
inline Bytes ack_of(Bench& b, uint32_t to, const Bytes& payload) {
  const auto got = b.exchange(addressed(to, payload));
  EXPECT_LE(got.size(), 1u);
  return got.empty() ? Bytes{} : got[0].reply;
}

// Scan reply bytes 19..23: bootloader bit and major, minor, patch, build (LE); empty: no reply.
inline Bytes scanned_version(Bench& b) {
  const auto got = b.exchange(broadcast(kScan), 500);
  if (got.empty()) return {};
  return Bytes(got[0].body.begin() + 19, got[0].body.begin() + 24);
}

// Erases and sends every block that is not all 0xFF, as the configurator does.
inline void erase_and_send(Bench& b, uint32_t to, const Bytes& file,
                           std::set<uint16_t> leave_out = {}) {
  ASSERT_EQ(ack_of(b, to, command(0x33, 2, 0x28, 0x10)), (Bytes{0x85, 0, 0x33}));
  b.host().sleep(500);
  ASSERT_EQ(ack_of(b, to, command(0x34)), (Bytes{0x85, 0, 0x34}));
  for (uint16_t n = 0; n < file.size() / 128; ++n) {
    if (all_ff(file, n * 128u, 128) || leave_out.count(n)) continue;
    ASSERT_EQ(ack_of(b, to, block_of(file, n)), (Bytes{0x88, 0, 0})) << n;
  }
}

// ---- the example files ---------------------------------------------------------------------

// A file of scenarios/ by its name.
inline Scenario load_file(const char* name) {
  std::string error;
  auto s = load_scenario(std::string(QV_SCENARIO_DIR) + "/" + name, &error);
  if (!s) {
    ADD_FAILURE() << error;
    return Scenario{};
  }
  return *s;
}

}  // namespace qv::sim::test

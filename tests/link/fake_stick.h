// A small stick for the bring-up tests: answers hello, parameter reads and writes and reset
// from a parameter table, with switches for the faults the tests need.
#pragma once

#include <map>

#include "platform/byte_order.h"
#include "support/chat_port.h"

namespace qv::test {

class FakeStick {
 public:
  explicit FakeStick(ChatPort& port) : port_(port) {
    port.responder = [this](const Bytes& f) { on_frame(f); };
    params = {{0x05, {0x01}},       {0x06, {0x05}}, {0x07, {21}},   {0x09, {0x01}},
              {0x0A, {0x01}},       {0x0B, {0x08}}, {0x13, {0x02}}, {0x19, {0x02}},
              {0x1A, {0x10, 0x03}}, {0x1C, {0x2B, 0x2B, 0x2B}},     {0x1B, {0x01}},
              {0x10, {0x78, 0x56, 0x34, 0x12}}};
  }

  std::map<uint8_t, Bytes> params;
  uint32_t serial = 0x12345678;
  uint32_t firmware = 0x010203;
  uint64_t latency_us = 1000;
  uint64_t restart_us = 100'000;
  bool answer_hello = true;
  bool answer_reset = true;
  bool announce_in_reset_reply = false;  // the 0x73 arrives together with the 0x40
  bool short_hello_reply = false;        // 0x41 with an empty body
  // Left transparent by a run that was killed: relays frames instead of answering them, until
  // "+++" brings it back to command mode (announced with 0x73 after the guard time).
  bool transparent = false;
  bool answers_escape = true;
  unsigned resets = 0;
  unsigned writes = 0;

 private:
  void reply(uint8_t cmd, const Bytes& data, uint64_t extra_us = 0) {
    Bytes body{0x00};
    body.insert(body.end(), data.begin(), data.end());
    port_.queue(frame_of(static_cast<uint8_t>(cmd + 0x40), body), latency_us + extra_us);
  }

  void on_frame(const Bytes& f) {
    if (transparent) {
      if (f != Bytes{0x2B}) {
        escape_ = 0;
      } else if (++escape_ == 3 && answers_escape) {
        transparent = false;
        port_.queue(frame_of(0x73, {0x00}), 160'000);
      }
      return;
    }
    if (f.size() < kFrameOverhead || f[0] != 0x02) return;
    const uint8_t cmd = f[kSentType];
    switch (cmd) {
      case 0x00:
        ++resets;
        if (!answer_reset) return;
        if (announce_in_reset_reply) {
          Bytes both = frame_of(0x40, {0x00});
          const Bytes s = frame_of(0x73, {0x00});
          both.insert(both.end(), s.begin(), s.end());
          port_.queue(both, latency_us);
        } else {
          reply(0x00, {});
          port_.queue(frame_of(0x73, {0x00}), latency_us + restart_us);
        }
        return;
      case 0x01:
        if (!answer_hello) return;
        if (short_hello_reply) {
          port_.queue(frame_of(0x41, {}), latency_us);
        } else {
          reply(0x01, {});
        }
        return;
      case 0x10: {
        const uint8_t p = f[kParam];
        if (p == 0x01) {
          Bytes value(4);
          store_le32(value.data(), serial);
          reply(cmd, value);
        } else if (p == 0x02) {
          Bytes value(3);
          store_le<3>(value.data(), firmware);
          reply(cmd, value);
        } else {
          reply(cmd, params[p]);
        }
        return;
      }
      case 0x11:
        ++writes;
        params[f[kParam]] = Bytes(f.begin() + kParamValue, f.end() - 1);
        reply(cmd, {});
        return;
      default:
        return;
    }
  }

  // Parameter reads (0x10) and writes (0x11): the parameter, then the value written.
  static constexpr size_t kParam = kSentBody;
  static constexpr size_t kParamValue = kSentBody + 1;

  ChatPort& port_;
  int escape_ = 0;
};

}  // namespace qv::test

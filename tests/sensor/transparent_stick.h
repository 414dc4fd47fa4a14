// A stick with one sensor behind it, for the tests of logging and kill-loggings.
//
// The stick answers parameter writes (0x51) and the enter-transparent command (0x5B); while
// transparent it relays single bytes, and "+++" brings it back to command mode with a 0x73
// announcement, after which hello is acknowledged (0x41). The sensor acknowledges the logging
// request (0x87). Everything the host sent is kept in `seen`, one entry per frame or single
// byte, with its time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "support/chat_port.h"

namespace qv::test {

struct SeenItem {
  uint64_t at_us;
  Bytes bytes;
};

class TransparentStick {
 public:
  TransparentStick(ChatPort& port, VirtualClock& clock) : port_(port), clock_(clock) {
    port.responder = [this](const Bytes& f) { on_input(f); };
  }

  static constexpr uint64_t kLatencyUs = 1000;

  // The sensor.
  uint32_t sensor_address = 0x1A2B3C4D;
  std::optional<uint8_t> logging_status = 0;  // nullopt: the sensor stays silent
  uint8_t logging_echo = 0x01;
  uint32_t ack_sender = 0x1A2B3C4D;           // whose address the acknowledgement carries
  std::optional<uint8_t> then_status;         // a second acknowledgement in the same read

  // The stick. Per written parameter (0x11, 0x13): nullopt = no reply, else the reply status.
  // Delays of replies, by the number of the write of that parameter (0 = first) when listed.
  std::map<uint8_t, std::optional<uint8_t>> param_status;
  std::map<std::pair<uint8_t, int>, uint64_t> param_delay_us;
  std::optional<uint8_t> transparent_status = 0;
  uint64_t transparent_delay_us = kLatencyUs;
  bool announce_command_mode = true;
  bool ack_hello = true;
  // Called when the stick goes transparent, to queue the sensor's output.
  std::function<void()> on_transparent;

  std::map<uint8_t, Bytes> params{{0x13, {0x02}}};
  std::vector<SeenItem> seen;
  bool transparent = false;

 private:
  void reply(uint8_t type, std::optional<uint8_t> status, uint64_t delay_us) {
    if (status) port_.queue(frame_of(type, {*status}), delay_us);
  }

  void on_input(const Bytes& f) {
    seen.push_back({clock_.now_us(), f});
    if (transparent) {
      if (f == Bytes{0x2B} && ++plus_ == 3) {
        plus_ = 0;
        transparent = false;
        // Announced after the guard time that follows the escape.
        if (announce_command_mode) port_.queue(frame_of(0x73, {0x00}), 160'000);
      }
      return;
    }
    if (f.size() < kFrameOverhead || f[0] != 0x02) return;
    switch (f[kSentType]) {
      case 0x01:
        if (ack_hello) reply(0x41, 0x00, kLatencyUs);
        return;
      case 0x07:
        // A payload of at least two bytes (then the check byte), the first the request type.
        if (f.size() >= kSentAddressedPayload + 3 && f[kSentAddressedPayload] == 0x07)
          answer_logging_request();
        return;
      case 0x11: {
        const uint8_t p = f[kParam];
        const int n = writes_[p]++;
        const auto status = param_status.count(p) ? param_status[p] : std::optional<uint8_t>{0};
        if (status == 0) params[p] = Bytes(f.begin() + kParamValue, f.end() - 1);
        const auto d = param_delay_us.find({p, n});
        reply(0x51, status, d == param_delay_us.end() ? kLatencyUs : d->second);
        return;
      }
      case 0x1B:
        reply(0x5B, transparent_status, transparent_delay_us);
        if (transparent_status == 0) {
          transparent = true;
          if (on_transparent) on_transparent();
        }
        return;
      default:
        return;
    }
  }

  void answer_logging_request() {
    if (!logging_status) return;
    auto ack = [&](uint8_t status) {
      Bytes body = sensor_frame_head(ack_sender, 60);
      body.insert(body.end(), {0x87, status, logging_echo});
      return frame_of(0x84, body);
    };
    Bytes both = ack(*logging_status);
    if (then_status) {
      const Bytes second = ack(*then_status);
      both.insert(both.end(), second.begin(), second.end());
    }
    port_.queue(both, kLatencyUs);
  }

  // Parameter writes (0x11): the parameter, then its value.
  static constexpr size_t kParam = kSentBody;
  static constexpr size_t kParamValue = kSentBody + 1;

  ChatPort& port_;
  VirtualClock& clock_;
  std::map<uint8_t, int> writes_;
  int plus_ = 0;
};

}  // namespace qv::test

// The host's end of the in-process stick for the simulator's tests: writes through the
// ghw_serial_* operations and collects what comes back, with the virtual time of arrival.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/frame.h"
#include "sim/sim_port.h"

namespace qv::sim::test {

using Bytes = std::vector<uint8_t>;

// A stick command or radio request as the host would write it, check byte included.
inline Bytes frame(uint8_t type, Bytes body) { return encode_frame(type, body); }

struct TimedFrame {
  uint64_t t_us = 0;  // when its check byte was read
  Frame frame;
};

class Host {
 public:
  explicit Host(SimRig& rig, const std::string& name = "sim") : rig_(rig) {
    int err = -1;
    port_.reset(ghw_serial_open(name.c_str(), 230400, "N", 1, 1, &err));
    EXPECT_NE(port_, nullptr);
    EXPECT_EQ(err, 0);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  SerialPort* port() { return port_.get(); }
  uint64_t now() const { return rig_.clock.now_us(); }
  void sleep(uint32_t ms) { rig_.clock.sleep_ms(ms); }

  void write(const Bytes& bytes) {
    uint32_t written = 0;
    ASSERT_EQ(ghw_serial_write(port_.get(), bytes.data(), static_cast<uint32_t>(bytes.size()), &written), 1);
    ASSERT_EQ(written, bytes.size());
  }
  void write(const std::string& text) { write(Bytes(text.begin(), text.end())); }

  // Everything that arrives within the next ms milliseconds (time passes by exactly ms).
  Bytes read_for(uint32_t ms) {
    Bytes got;
    const uint64_t end = now() + uint64_t{ms} * 1000;
    for (;;) {
      drain(&got);
      if (now() >= end) break;
      ghw_serial_wait_input(port_.get(), static_cast<uint32_t>((end - now() + 999) / 1000));
    }
    drain(&got);
    return got;
  }

  // Every frame that arrives within ms, in order, each with the time it was complete.
  std::vector<TimedFrame> frames_for(uint32_t ms) {
    std::vector<TimedFrame> out;
    const uint64_t end = now() + uint64_t{ms} * 1000;
    for (;;) {
      uint8_t buf[100];
      uint32_t got = 0;
      ghw_serial_read(port_.get(), buf, sizeof buf, &got);
      for (uint32_t i = 0; i < got; ++i)
        if (parser_.feed(buf[i], now())) out.push_back({now(), parser_.frame()});
      if (now() >= end) break;
      if (got == 0) ghw_serial_wait_input(port_.get(), static_cast<uint32_t>((end - now() + 999) / 1000));
    }
    return out;
  }

  // The first frame within ms, or nothing.
  std::optional<TimedFrame> next_frame(uint32_t ms) {
    const uint64_t end = now() + uint64_t{ms} * 1000;
    for (;;) {
      uint8_t b = 0;
      uint32_t got = 0;
      ghw_serial_read(port_.get(), &b, 1, &got);
      if (got == 1) {
        if (parser_.feed(b, now())) return TimedFrame{now(), parser_.frame()};
        continue;
      }
      if (now() >= end) return std::nullopt;
      ghw_serial_wait_input(port_.get(), static_cast<uint32_t>((end - now() + 999) / 1000));
    }
  }

  // Sends a command and returns the first frame that answers within 100 ms.
  std::optional<Frame> ask(uint8_t type, Bytes body = {}) {
    write(frame(type, std::move(body)));
    auto f = next_frame(100);
    if (!f) return std::nullopt;
    return f->frame;
  }

 private:
  void drain(Bytes* got) {
    uint8_t buf[100];
    uint32_t n = 0;
    while (ghw_serial_read(port_.get(), buf, sizeof buf, &n) == 1 && n > 0) got->insert(got->end(), buf, buf + n);
  }

  SimRig& rig_;
  SerialPortHolder port_;
  FrameParser parser_;
};

}  // namespace qv::sim::test

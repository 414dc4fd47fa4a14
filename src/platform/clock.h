// The clock seam: the millisecond tick and sleeping.
//
// The core measures every time limit against tick(), a 32-bit millisecond counter that wraps
// like the system tick, so differences are taken as unsigned 32-bit subtraction. Tests and the
// in-process simulator install a VirtualClock, in which time passes only when somebody sleeps
// or waits, so a 2000 ms limit costs no wall time.
#pragma once

#include <cstdint>

namespace qv {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary origin, wrapping at 2^32.
  virtual uint32_t tick() = 0;
  // Blocks the caller for ms milliseconds.
  virtual void sleep_ms(uint32_t ms) = 0;
};

// The process clock. Starts as the system clock.
Clock& clock();
// Installs c as the process clock; nullptr restores the system clock. The caller keeps c alive.
void set_clock(Clock* c);

inline uint32_t tick_now() { return clock().tick(); }
inline void sleep_ms(uint32_t ms) { clock().sleep_ms(ms); }
// Milliseconds from `since` to now, correct across the wrap of the tick.
inline uint32_t ms_since(uint32_t since) { return tick_now() - since; }

// CLOCK_MONOTONIC in milliseconds; sleeps with nanosleep.
class SystemClock final : public Clock {
 public:
  uint32_t tick() override;
  void sleep_ms(uint32_t ms) override;
};

// Virtual time in microseconds. The tick is now / 1000 plus a start offset, so a test can
// start just below the wrap of the 32-bit tick.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint32_t start_tick_ms = 0) : tick_offset_(start_tick_ms) {}
  uint32_t tick() override { return static_cast<uint32_t>(now_us_ / 1000) + tick_offset_; }
  void sleep_ms(uint32_t ms) override {
    now_us_ += uint64_t{ms} * 1000;
    ++sleep_calls_;
  }
  uint64_t now_us() const { return now_us_; }
  void advance_us(uint64_t us) { now_us_ += us; }
  // Moves time forward to t; never backwards.
  void advance_to_us(uint64_t t) {
    if (t > now_us_) now_us_ = t;
  }
  unsigned sleep_calls() const { return sleep_calls_; }

 private:
  uint64_t now_us_ = 0;
  uint32_t tick_offset_;
  unsigned sleep_calls_ = 0;
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace qv

/*
 * Holds the one pointer that clock() and set_clock() share, and the system clock it falls back to.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace qv {

namespace {
SystemClock system_clock;
Clock* current = &system_clock;
}  // namespace

Clock& clock() { return *current; }
void set_clock(Clock* c) { current = c ? c : &system_clock; }

uint32_t SystemClock::tick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SystemClock::sleep_ms(uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept remainder back into req, so a signal resumes the wait instead of
  // restarting it.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

}  // namespace qv

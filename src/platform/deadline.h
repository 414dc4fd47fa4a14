// Real-time deadlines for the waits of the OS backends (a write's bound, a connect's): they
// wait on a device or a socket in poll() or select(), not on the process clock.
#pragma once

#include <chrono>

namespace qv {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline, rounded up so that poll() or select() does not wake a
// little early and go round once more for nothing; 0 once it has passed.
inline int ms_until(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace qv

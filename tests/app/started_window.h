// What a successful start-up hands the window in the model tests: the stick found on
// /dev/ttyUSB0 by the search, not named on the command line.
#pragma once

#include "app/startup.h"

namespace qv::testing {

inline StartupResult started(bool expert = false) {
  StartupResult s;
  s.ok = true;
  s.StickPortName = "/dev/ttyUSB0";
  s.PortAutoDetected = true;
  s.expert = expert;
  return s;
}

}  // namespace qv::testing

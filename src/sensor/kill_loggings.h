// Kill-loggings: ends the log output of every sensor in range at once.
#pragma once

#include "link/result_codes.h"
#include "link/stick.h"

namespace qv {

// Switches the stick's transparent addressing (parameter 0x13) to broadcast, enters transparent
// mode, sends the end byte 0x00 to every sensor, leaves transparent mode and sets parameter
// 0x13 back to 2. The code 0, or on failure the code with the step that failed ("Cannot set
// transparent broadcast mode!"): 1 or 2 (a command not written), kNoTransparentAddr (61),
// kNoTransparent (63), the code of rfw_leave_transparent, kNoChannelChange (65, the set-back not
// confirmed) or kReadFailed.
[[nodiscard]] Outcome kill_loggings(Stick& stick);

}  // namespace qv

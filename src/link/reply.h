// The reply waits shared by the sensor operations, and the way out of transparent mode.
#pragma once

#include <cstdint>

namespace qv {

// Waits up to limit_ms for a frame of type `type` (only 0x73 and 0xC4 are ever accepted) with
// status 0. 0, 69 when the limit passed first, or kReadFailed when the port failed.
int rfw_wait_reply(uint32_t limit_ms, uint8_t type);

// Brings the stick back from transparent mode: 150 ms silence, "+++", 150 ms silence, the 0x73
// announcement (69), hello (1, 2) and its acknowledgement within 500 ms (72). 0 when back.
int rfw_leave_transparent();

}  // namespace qv

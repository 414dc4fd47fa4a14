// Stick commands that the sensor operations send after bring-up, and their reply waits.
//
// After bring-up the link state machine no longer runs, so logging, the channel setting and
// kill-loggings send their stick commands with rfw_send_raw and wait for the reply themselves:
// a frame of the command's type + 0x40 whose status (body byte 0) is 0.
#pragma once

#include <cstdint>

namespace qv {

// Waits up to limit_ms (strictly more ends it) for a stick reply of type `type` with status 0.
// Every read with bytes is dumped with rx_prefix (a format taking the byte count), every frame
// parsed prints "PLEN %u RX %02x\n". The first acceptable frame ends the wait and the rest of
// its read is dropped. Polls 10 ms apart, idling on the port in between. tick_base holds the
// start of the wait. 0, kNoReply (69) when the limit passed, kReadFailed when the port failed.
int sensor_wait_stick_reply(uint8_t type, uint32_t limit_ms, const char* rx_prefix);

}  // namespace qv

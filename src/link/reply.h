// The reply waits shared by the sensor operations, the stick command exchange they use after
// bring-up, and the way out of transparent mode.
#pragma once

#include <cstdint>

#include "link/protocol.h"
#include "link/receive.h"
#include "link/stick.h"

namespace qv {

// Waits up to limit_ms for a frame of type `type` (only 0x73 and 0xC4 are ever accepted) with
// status 0. Dumps each read as "Wfor%02x RX %u: " and each frame as "Wfor%02x PLEN %u RX %02x".
// 0, 69 when the limit passed first, or kReadFailed when the port failed.
[[nodiscard]] int rfw_wait_reply(Stick& stick, uint32_t limit_ms, uint8_t type);

// Waits up to limit_ms (strictly more ends it) for a stick reply of type `type` with status 0.
// Every read with bytes is dumped under `heading`, every frame parsed prints
// "PLEN %u RX %02x\n". The first acceptable frame ends the wait and the rest of its read is
// dropped. 0, kNoReply (69) when the limit passed, kReadFailed when the port failed.
[[nodiscard]] int rfw_wait_stick_reply(Stick& stick, uint8_t type, uint32_t limit_ms,
                                       RxHeading heading);

// One stick command after bring-up: sent with rfw_send_raw, then its reply (command + 0x40,
// status 0) awaited for limit_ms. 0; the send code 1 or 2; no_reply_code when no reply came in
// time; kReadFailed when the port failed. The machine's arguments of rfw_send_raw are those of
// a stick command outside bring-up (300 ms, the command's reply type, kStateOutside): the link
// state machine, which alone reads them, does not run after bring-up.
[[nodiscard]] int rfw_stick_exchange(Stick& stick, const StickCommand& command, uint32_t limit_ms,
                                     RxHeading heading, int no_reply_code);

// Brings the stick back from transparent mode: 150 ms silence, "+++", 150 ms silence, the 0x73
// announcement (69), hello (1, 2) and its acknowledgement within 500 ms (72). 0 when back.
[[nodiscard]] int rfw_leave_transparent(Stick& stick);

}  // namespace qv

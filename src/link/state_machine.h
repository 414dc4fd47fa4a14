// The stick link state machine: bring-up of the stick at program start.
//
// Quiet line, hello, serial number and firmware version, twelve stick parameters checked and
// rewritten where they differ, and a reset plus a second pass when anything was rewritten.
// Every failed exchange resets the stick. One step every 20 ms, at most 501 steps.
#pragma once

#include <cstdint>

#include "link/stick.h"

namespace qv {

// States of the machine (the numbers appear in the trace).
enum LinkState : uint32_t {
  kStateStart = 0,
  kStateQuiet = 1,
  kStateHello = 2,
  kStateReset = 3,
  kStateResetPause = 4,
  kStateRestartWait = 5,
  kStateReadSerial = 6,
  kStateReadFirmware = 7,
  kStateFirstCheck = 8,
  kStateEvaluate = 32,
  kStateReady = 33,
  kStateOutside = 35,  // passed by callers after bring-up; no state of the machine
};

// Sends one stick command (bytes from the start byte, without check byte). 0 sent, 1 the
// bytes were not all written, 2 the check byte was not written. A non-zero time limit arms the
// machine's reply wait and resets the receive parser.
[[nodiscard]] int rfw_send_raw(Stick& stick, const uint8_t* bytes, uint16_t length,
                               uint16_t timeout_ms, uint8_t reply_type, uint32_t next_state);
// One step; 1 when the stick is ready. The machine's state is the stick's LinkContext; the
// state last shown in the "RFWstate" line is the stick's last_printed_state.
[[nodiscard]] int rfw_step(Stick& stick);
// Brings the stick up: 0 when ready, -1 after 501 steps. The channel parameter is required to
// be the stick's ConfiguratorChannel.
[[nodiscard]] int rfw_start(Stick& stick);
// rfw_start, and where it gives up, one escape from transparent mode ("+++" between its
// silences, as rfw_leave_transparent does it) and, when the stick answered it, rfw_start again.
// A stick that answers is brought up exactly as by rfw_start; one that a killed run left
// transparent comes back; a silent one costs the escape's 1.3 s more. 0 or -1.
[[nodiscard]] int rfw_bring_up(Stick& stick);

}  // namespace qv

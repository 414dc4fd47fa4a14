// The stick link: the LinkContext and the sizes of the buffers a Stick (link/stick.h) holds.
// The frame layout and the stick's vocabulary are in link/protocol.h.
//
// The parser stores a frame without its start and check byte in rx_frame: [0] type,
// [1..2] L, [3..] body, and reports PLEN = L + 4. Readers test PLEN before body bytes:
// PLEN >= 5 means the body holds at least the status byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/protocol.h"
#include "link/result_codes.h"

namespace qv {

inline constexpr size_t kTxBufferSize = 292;
inline constexpr size_t kRxRawSize = 100;
inline constexpr size_t kRxFrameSize = 260;
inline constexpr uint16_t kMaxBodyLength = 257;  // L + 3 must fit rx_frame
inline constexpr size_t kPayloadOffset = 32;     // callers build payloads from tx_buffer[32]

// The record of the link layer, one per Stick. Zeroed at the start of bring-up and whenever the
// stick announces a restart.
struct LinkContext {
  uint32_t state;
  uint8_t awaiting_reply;
  uint8_t reply_type;
  uint32_t next_state;
  uint16_t reply_timeout_ms;
  uint32_t tick_base;  // start of the current wait; every wait sets and reads it
  uint8_t rx_state;    // parser: 0 hunting, 1 type and length, 2 body and check byte
  uint8_t rx_check;
  uint16_t rx_pos;
  uint16_t rx_expected;
  uint32_t rx_last_bytes_tick;  // when the parser last took bytes and held a partial frame
  std::array<uint8_t, kRxFrameSize> rx_frame;
  uint8_t config_changes;
  uint32_t stick_serial;
  uint32_t stick_firmware;  // 24 bits used
};

// The PINs and RF channels a person may give, the configurator's and a sensor's alike.
inline constexpr uint32_t kMaxPin = 9999999;
inline constexpr uint32_t kMaxChannel = 39;

// The stick channel index for a configurator channel: n-1 for 1..39, 21 otherwise.
uint8_t stick_channel_index(uint8_t configurator_channel);

}  // namespace qv

// The stick link: frame layout, the shared buffers and the LinkContext.
//
// StickFrame, both directions (no escaping; 0x02 may occur anywhere after the start byte):
//
//   offset  size  field
//   0       1     start byte 0x02
//   1       1     frame type
//   2       2     length L, little-endian: the body's size
//   4       L     body
//   4+L     1     check byte: XOR of every byte before it, start byte included
//
// Frame types: 0x06 radio request without destination (body: PIN[3] payload), 0x07 radio
// request to one sensor (body: address[4] PIN[3] payload), stick commands 0x00 0x01 0x09 0x10
// 0x11 0x1B and their replies (command + 0x40, body byte 0 the status), 0x73 the stick is in
// command mode, 0x84 a radio frame from a sensor (address[4] rssi message...), 0xC4 the stick
// sent a request without destination. The PIN goes most significant byte first; every other
// number is little-endian.
//
// The parser stores a frame without its start and check byte in rx_frame: [0] type,
// [1..2] L, [3..] body, and reports PLEN = L + 4. Readers test PLEN before body bytes:
// PLEN >= 5 means the body holds at least the status byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/result_codes.h"

namespace qv {

struct SerialPort;

inline constexpr uint8_t kStartByte = 0x02;
inline constexpr uint8_t kTypeRequest = 0x06;       // radio request without destination
inline constexpr uint8_t kTypeRequestTo = 0x07;     // radio request to one sensor
inline constexpr uint8_t kTypeCommandMode = 0x73;   // the stick reports command mode
inline constexpr uint8_t kTypeRadio = 0x84;         // a radio frame from a sensor
inline constexpr uint8_t kTypeBroadcastAck = 0xC4;  // the stick sent a request without destination
inline constexpr uint8_t kReplyOffset = 0x40;       // reply type = command + 0x40

inline constexpr size_t kTxBufferSize = 292;
inline constexpr size_t kRxRawSize = 100;
inline constexpr size_t kRxFrameSize = 260;
inline constexpr uint16_t kMaxBodyLength = 257;  // L + 3 must fit rx_frame
inline constexpr size_t kPayloadOffset = 32;     // callers build payloads from tx_buffer[32]

// Offsets into rx_frame of a received frame.
inline constexpr size_t kRxType = 0;
inline constexpr size_t kRxStatus = 3;       // stick replies: status byte
inline constexpr size_t kRxData = 4;         // stick replies: data after the status
inline constexpr size_t kRxSender = 3;       // 0x84: sender address, 4 bytes
inline constexpr size_t kRxRssi = 7;         // 0x84: signal strength
inline constexpr size_t kRxMessage = 8;      // 0x84: the sensor's message code
inline constexpr size_t kRxAckStatus = 9;    // 0x84 acknowledgement: status
inline constexpr size_t kRxAckEcho = 10;     // 0x84 acknowledgement: echo of request byte 1

// The one record of the link layer. Zeroed at the start of bring-up and whenever the stick
// announces a restart.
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
  std::array<uint8_t, kRxFrameSize> rx_frame;
  uint8_t config_changes;
  uint32_t stick_serial;
  uint32_t stick_firmware;  // 24 bits used
};

extern LinkContext link_context;
extern std::array<uint8_t, kTxBufferSize> tx_buffer;
extern std::array<uint8_t, kRxRawSize> rx_raw;
// Bit 0 suppresses the transmit dumps of rfw_send_frame; bits 1 and 2 belong to the firmware
// update and the sensor commands.
extern uint8_t DumpSuppressMask;

// The configurator's own PIN (0 = none) and RF channel (0 = default), set at start-up.
extern int32_t ConfiguratorPin;
extern uint8_t ConfiguratorChannel;

// The open stick port, owned by start-up.
extern SerialPort* stick_port;

// Zeroes the whole LinkContext.
void link_context_reset();
// The stick channel index for a configurator channel: n-1 for 1..39, 21 otherwise.
uint8_t stick_channel_index(uint8_t configurator_channel);

}  // namespace qv

// The stick's vocabulary: frame types, stick commands, stick parameters and the values the
// configurator requires of them, and the offsets of received frames. Everything that speaks
// to the stick takes its names from here.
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
// Radio requests carry the ConfiguratorPin most significant byte first; every other number on
// the link is little-endian (the sensor settings values, inside the radio payload, are
// big-endian). A stick command is a frame whose type is the command; the stick answers it with
// a frame of type command + 0x40 whose body byte 0 is the status, 0 = success, followed by the
// value for a parameter read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qv {

inline constexpr uint8_t kStartByte = 0x02;

// Frame types.
inline constexpr uint8_t kTypeRequest = 0x06;       // radio request without destination
inline constexpr uint8_t kTypeRequestTo = 0x07;     // radio request to one sensor
inline constexpr uint8_t kTypeCommandMode = 0x73;   // the stick reports command mode
inline constexpr uint8_t kTypeRadio = 0x84;         // a radio frame from a sensor
inline constexpr uint8_t kTypeBroadcastAck = 0xC4;  // the stick sent a request without destination
inline constexpr uint8_t kReplyOffset = 0x40;       // reply type = command + 0x40

// Stick commands (frame types of the frames the configurator sends itself).
inline constexpr uint8_t kCmdReset = 0x00;  // answered, then the stick restarts
inline constexpr uint8_t kCmdHello = 0x01;
inline constexpr uint8_t kCmdSwitchChannel = 0x09;  // tunes for the time being: body = index
inline constexpr uint8_t kCmdReadParam = 0x10;      // body = parameter
inline constexpr uint8_t kCmdWriteParam = 0x11;     // body = parameter, value bytes
inline constexpr uint8_t kCmdTransparent = 0x1B;    // enter transparent mode, empty body

constexpr uint8_t reply_type_of(uint8_t command) {
  return static_cast<uint8_t>(command + kReplyOffset);
}

// Stick parameters.
inline constexpr uint8_t kParamSerial = 0x01;           // the stick's serial number, read only
inline constexpr uint8_t kParamFirmware = 0x02;         // its firmware version, read only
inline constexpr uint8_t kParamChannel = 0x07;          // the stored stick channel index
inline constexpr uint8_t kParamOwnSerial = 0x10;        // must hold the stick's serial number
inline constexpr uint8_t kParamTransparentDest = 0x11;  // destination of transparent mode
inline constexpr uint8_t kParamTransparentAddressing = 0x13;
inline constexpr uint8_t kParamEscapeChars = 0x1C;  // the escape's character, three times
// Values of kParamTransparentAddressing.
inline constexpr uint8_t kAddressingBroadcast = 0x00;
inline constexpr uint8_t kAddressingAddressed = 0x02;

// The escape that ends transparent mode, between two silences of the guard time.
inline constexpr uint8_t kEscapeChar = 0x2B;  // '+'
inline constexpr uint32_t kEscapeGuardMs = 150;

// One stick parameter the configurator requires, in the order bring-up checks them. `compared`
// bytes of the value are compared when it is read back (the escape characters by the first
// only); a write sends `size` bytes. The channel and the own serial are filled in when sent.
struct RequiredParam {
  uint8_t param;
  uint8_t size;
  uint8_t compared;
  std::array<uint8_t, 4> value;
};

// The rows without a name are settings of the stick's radio and line that only need to hold
// the value given; nothing else in the configurator refers to them.
inline constexpr auto kRequiredParams = std::to_array<RequiredParam>({
    {0x05, 1, 1, {0x01}},
    {0x06, 1, 1, {0x05}},
    {kParamChannel, 1, 1, {0}},
    {0x09, 1, 1, {0x01}},
    {0x0A, 1, 1, {0x01}},
    {0x0B, 1, 1, {0x08}},
    {kParamTransparentAddressing, 1, 1, {kAddressingAddressed}},
    {0x19, 1, 1, {0x02}},
    {0x1A, 2, 2, {0x10, 0x03}},
    {kParamEscapeChars, 3, 1, {kEscapeChar, kEscapeChar, kEscapeChar}},
    {0x1B, 1, 1, {0x01}},
    {kParamOwnSerial, 4, 4, {0}},
});

// A stick command as it goes out: start byte, command, body length (16 bits, LE), body. The
// check byte is added when it is sent (rfw_send_raw).
struct StickCommand {
  static constexpr size_t kMaxBody = 8;
  std::array<uint8_t, 4 + kMaxBody> bytes{};
  uint16_t length = 0;

  uint8_t command() const { return bytes[1]; }
  uint8_t reply_type() const { return reply_type_of(bytes[1]); }
};

constexpr StickCommand stick_command(uint8_t command, std::initializer_list<uint8_t> body = {}) {
  StickCommand c;
  c.bytes[0] = kStartByte;
  c.bytes[1] = command;
  c.bytes[2] = static_cast<uint8_t>(body.size());
  c.bytes[3] = 0;
  size_t at = 4;
  for (uint8_t b : body) c.bytes[at++] = b;
  c.length = static_cast<uint16_t>(at);
  return c;
}

// A sensor answers a radio request with the message code request type + 0x80 (in body byte 5
// of the 0x84 frame).
constexpr uint8_t answer_code_of(uint8_t request) { return static_cast<uint8_t>(request | 0x80); }

// Offsets into rx_frame of a received frame (the parser keeps it without its start byte, so
// body byte n is rx_frame[3 + n]).
inline constexpr size_t kRxType = 0;
inline constexpr size_t kRxStatus = 3;     // stick replies: status byte
inline constexpr size_t kRxData = 4;       // stick replies: data after the status
inline constexpr size_t kRxBody = 3;       // body byte 0
inline constexpr size_t kRxSender = 3;     // 0x84: sender address, 4 bytes
inline constexpr size_t kRxRssi = 7;       // 0x84: signal strength
inline constexpr size_t kRxMessage = 8;    // 0x84: the sensor's message code
inline constexpr size_t kRxAckStatus = 9;  // 0x84 acknowledgement: status
inline constexpr size_t kRxAckEcho = 10;   // 0x84 acknowledgement: echo of request byte 1
// PLEN, what the parser reports for a frame, is L + 4.
inline constexpr uint16_t kPlenOverBody = 4;
inline constexpr uint16_t kStatusPlen = 5;  // a stick reply that holds its status byte

}  // namespace qv

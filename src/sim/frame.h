// The stick's own frame codec: how the simulated stick builds the frames it sends and takes
// apart the frames the host sends. It is deliberately separate from the configurator's link code.
//
// Frame layout (both directions):
//
//   offset 0      start byte 0x02
//   offset 1      frame type
//   offset 2..3   body length L, little-endian
//   offset 4..    body, L bytes
//   offset 4+L    check byte: XOR of every byte before it, start byte included
//
// There is no escaping, so 0x02 can appear anywhere inside a frame. Resynchronisation rule of
// the receiver: hunt for 0x02; a length above kMaxBody, a wrong check byte or a pause of more
// than the inter-byte timeout inside a frame drops what was gathered and hunting resumes with
// the next byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qv::sim {

inline constexpr uint8_t kFrameStart = 0x02;
// Offsets in a frame, as in the layout above.
inline constexpr size_t kStartAt = 0;
inline constexpr size_t kTypeAt = 1;
inline constexpr size_t kLengthAt = 2;
inline constexpr size_t kFrameHeader = 4;  // start, type, length: the body follows
// The largest body the stick accepts; bigger frames are taken for line noise.
inline constexpr size_t kMaxBody = 512;
// A frame whose bytes stop for longer than this is abandoned (the host gave up mid-frame).
inline constexpr uint64_t kInterByteTimeoutUs = 50'000;

// A complete frame: the whole thing, start byte to check byte.
std::vector<uint8_t> encode_frame(uint8_t type, const uint8_t* body, size_t n);
inline std::vector<uint8_t> encode_frame(uint8_t type, const std::vector<uint8_t>& body) {
  return encode_frame(type, body.data(), body.size());
}
inline std::vector<uint8_t> encode_frame(uint8_t type, std::initializer_list<uint8_t> body) {
  return encode_frame(type, std::vector<uint8_t>(body));
}

struct Frame {
  uint8_t type = 0;
  std::vector<uint8_t> body;
};

// Byte-wise receiver. feed() returns true when the byte completed a frame with a correct
// check byte; the frame is then in frame() until the next completed one.
class FrameParser {
 public:
  explicit FrameParser(uint64_t inter_byte_timeout_us = kInterByteTimeoutUs)
      : timeout_us_(inter_byte_timeout_us) {}

  bool feed(uint8_t b, uint64_t t_us);
  void reset() { state_ = State::Hunt; }
  const Frame& frame() const { return frame_; }
  // Frames thrown away so far: bad check byte, oversized length or abandoned mid-frame.
  unsigned dropped() const { return dropped_; }

 private:
  enum class State : uint8_t { Hunt, Type, LenLo, LenHi, Body, Check };

  uint64_t timeout_us_;
  State state_ = State::Hunt;
  uint8_t check_ = 0;
  uint8_t length_bytes_[2] = {0, 0};  // as received, least significant first
  uint16_t length_ = 0;
  uint64_t last_byte_us_ = 0;
  Frame frame_;
  Frame building_;
  unsigned dropped_ = 0;
};

}  // namespace qv::sim

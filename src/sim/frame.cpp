/*
 * Builds outgoing frames in one pass and takes incoming ones apart a byte at a time. The parser's
 * state, running XOR and half-built frame persist between feed() calls, so bytes must arrive in
 * order with non-decreasing times. A finished frame is copied out only after its check byte
 * matches.
 */
#include "sim/frame.h"

#include "platform/byte_order.h"

namespace qv::sim {

std::vector<uint8_t> encode_frame(uint8_t type, const uint8_t* body, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + 5);
  out.resize(kFrameHeader);
  out[kStartAt] = kFrameStart;
  out[kTypeAt] = type;
  store_le16(&out[kLengthAt], static_cast<uint32_t>(n));
  out.insert(out.end(), body, body + n);
  uint8_t check = 0;
  // Type 0x06 with an empty body gives 02 06 00 00, so the check is 0x02 ^ 0x06 = 0x04.
  for (uint8_t b : out) check ^= b;
  out.push_back(check);
  return out;
}

bool FrameParser::feed(uint8_t b, uint64_t t_us) {
  // A gap of exactly the timeout still continues the frame. After a longer one, the late byte
  // itself is tried as a start byte below.
  if (state_ != State::Hunt && t_us > last_byte_us_ + timeout_us_) {
    ++dropped_;
    state_ = State::Hunt;
  }
  last_byte_us_ = t_us;

  switch (state_) {
    case State::Hunt:
      if (b == kFrameStart) {
        check_ = b;
        state_ = State::Type;
      }
      return false;
    case State::Type:
      check_ ^= b;
      building_.type = b;
      building_.body.clear();
      state_ = State::LenLo;
      return false;
    case State::LenLo:
      check_ ^= b;
      length_bytes_[0] = b;
      state_ = State::LenHi;
      return false;
    case State::LenHi:
      check_ ^= b;
      length_bytes_[1] = b;
      length_ = load_le16(length_bytes_);
      if (length_ > kMaxBody) {
        ++dropped_;
        state_ = State::Hunt;
      } else {
        // Body compares sizes only after appending, so an empty body must skip it or its check
        // byte would be stored as data.
        state_ = length_ == 0 ? State::Check : State::Body;
      }
      return false;
    case State::Body:
      check_ ^= b;
      building_.body.push_back(b);
      if (building_.body.size() == length_) state_ = State::Check;
      return false;
    case State::Check:
      state_ = State::Hunt;
      if (b != check_) {
        ++dropped_;
        return false;
      }
      // Copying leaves frame() intact while the next frame is gathered or dropped.
      frame_ = building_;
      return true;
  }
  return false;
}

}  // namespace qv::sim

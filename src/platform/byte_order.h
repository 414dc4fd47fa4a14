// Loads and stores of multi-byte numbers in a byte buffer, in either byte order.
//
// The stick link is little-endian; the PINs (three bytes, most significant first) and the
// sensor settings values are big-endian. Everything that puts numbers on the wire or takes
// them off (the core, the simulator, the tests' doubles) uses these, so no byte order is
// written out by hand anywhere else. No dependencies: the simulator includes it too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

// Little-endian: byte 0 is the least significant.
template <size_t N>
constexpr uint32_t load_le(const uint8_t* p) {
  static_assert(N >= 1 && N <= 4);
  uint32_t v = 0;
  for (size_t i = 0; i < N; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// Big-endian: byte 0 is the most significant.
template <size_t N>
constexpr uint32_t load_be(const uint8_t* p) {
  static_assert(N >= 1 && N <= 4);
  uint32_t v = 0;
  for (size_t i = 0; i < N; ++i) v = v << 8 | p[i];
  return v;
}

// Stores the N low bytes of v; returns the position after them, so stores chain.
template <size_t N>
constexpr uint8_t* store_le(uint8_t* p, uint32_t v) {
  static_assert(N >= 1 && N <= 4);
  for (size_t i = 0; i < N; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + N;
}

template <size_t N>
constexpr uint8_t* store_be(uint8_t* p, uint32_t v) {
  static_assert(N >= 1 && N <= 4);
  for (size_t i = 0; i < N; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (N - 1 - i)));
  return p + N;
}

constexpr uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(load_le<2>(p)); }
constexpr uint32_t load_le24(const uint8_t* p) { return load_le<3>(p); }
constexpr uint32_t load_le32(const uint8_t* p) { return load_le<4>(p); }
constexpr uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>(load_be<2>(p)); }
constexpr uint32_t load_be24(const uint8_t* p) { return load_be<3>(p); }
constexpr uint8_t* store_le16(uint8_t* p, uint32_t v) { return store_le<2>(p, v); }
constexpr uint8_t* store_le32(uint8_t* p, uint32_t v) { return store_le<4>(p, v); }
constexpr uint8_t* store_be16(uint8_t* p, uint32_t v) { return store_be<2>(p, v); }
constexpr uint8_t* store_be24(uint8_t* p, uint32_t v) { return store_be<3>(p, v); }

}  // namespace qv

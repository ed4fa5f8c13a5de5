/* SPDX-License-Identifier: MIT */
// Varint, zigzag and tag arithmetic shared by encoding and decoding. The length functions are the
// single definition of how many bytes every encoder writes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Both directions move fixed-width values between memory and the wire as they lie (block copies
// of packed runs included), which is the wire's order only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "fixed-width values are copied between memory and the wire in memory order");

namespace quire::detail {

// The group delimiters, which quire.h's wire type enumeration leaves out.
inline constexpr uint32_t kWireTypeStartGroup = 3;
inline constexpr uint32_t kWireTypeEndGroup = 4;

// ---- Reading varints: the one definition of where a varint ends, for the decoder and for the
// text printer's reading of unknown fields alike. The one-byte varint, the common case, is read
// inline; longer ones take an out-of-line path.

[[gnu::noinline]] size_t varint_extent_slow(const uint8_t *p, size_t available);

// Bytes of the varint at p (1 to 10), or 0 when none of the first min(available, 10) bytes ends it.
inline size_t varint_extent(const uint8_t *p, size_t available) {
  if (available != 0 && p[0] < 0x80) [[likely]]
    return 1;
  return varint_extent_slow(p, available);
}

[[gnu::noinline]] size_t read_varint_slow(const uint8_t *p, size_t available, uint64_t &value);

// The varint at p and its extent together, for a reader that wants both: its byte count as
// varint_extent gives it, with `value` set (bits beyond bit 63 dropped) when it is not 0.
inline size_t read_varint(const uint8_t *p, size_t available, uint64_t &value) {
  if (available != 0 && p[0] < 0x80) [[likely]] {
    value = p[0];
    return 1;
  }
  return read_varint_slow(p, available, value);
}

inline uint32_t zigzag32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline uint64_t zigzag64(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int32_t unzigzag32(uint32_t v) {
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u)));
}
inline int64_t unzigzag64(uint64_t v) {
  return static_cast<int64_t>((v >> 1) ^ (uint64_t{0} - (v & 1u)));
}

inline uint32_t varint_size32(uint32_t v) {
  if (v < 0x80u) return 1;
  if (v < 0x4000u) return 2;
  if (v < 0x200000u) return 3;
  if (v < 0x10000000u) return 4;
  return 5;
}

inline uint32_t varint_size64(uint64_t v) {
  if (v < (uint64_t{1} << 32)) return varint_size32(static_cast<uint32_t>(v));
  if (v < (uint64_t{1} << 35)) return 5;
  if (v < (uint64_t{1} << 42)) return 6;
  if (v < (uint64_t{1} << 49)) return 7;
  if (v < (uint64_t{1} << 56)) return 8;
  if (v < (uint64_t{1} << 63)) return 9;
  return 10;
}

// Equals the varint length of number * 8 taken as a 64-bit value.
inline uint32_t tag_size(uint32_t number) {
  if (number < 16u) return 1;
  if (number < 0x800u) return 2;
  if (number < 0x40000u) return 3;
  if (number < 0x2000000u) return 4;
  return 5;
}

// int32 and enum values are sign-extended on the wire: a negative one always takes 10 bytes.
inline uint32_t int32_payload_size(int32_t v) {
  return v < 0 ? 10 : varint_size32(static_cast<uint32_t>(v));
}

// A length prefix is the varint of the whole length: a prefix cut to 32 bits would disagree with
// the bytes that follow it.
inline uint32_t length_prefix_size(uint64_t length) {
  return varint_size64(length);
}

// Encoded sizes are summed in 64 bits whatever the width of size_t, and saturate: a tree whose
// encoding cannot be counted (one subtree shared many times over, or lengths that the caller set
// beyond what memory holds) measures kSizeSaturated or more rather than a small number that
// wrapped. The mark is far below UINT64_MAX so that the few bytes of a scalar field can be added
// without a test (the hot path of the size walk): no message has fields enough to carry a sum
// from the mark to 2^64 that way. No real encoding comes near the mark.
inline constexpr uint64_t kSizeSaturated = uint64_t{1} << 62;
inline uint64_t add_saturating(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) || sum > kSizeSaturated ? kSizeSaturated : sum;
}
inline uint64_t multiply_saturating(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) || product > kSizeSaturated ? kSizeSaturated
                                                                            : product;
}
// A size as size_t: one that does not fit, or reached the mark, is SIZE_MAX, which no allocation
// can satisfy.
inline size_t to_size(uint64_t size) {
  return size >= kSizeSaturated || size > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(size);
}

}  // namespace quire::detail

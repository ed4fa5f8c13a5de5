/* SPDX-License-Identifier: MIT */
// The wire writers: the bytes of tags, varints and every type code's payload, shared by both
// encoders. Every writer writes at a position where the caller has made room (from the lengths in
// core/wire.h, which count exactly what is written here) and returns the byte count; none
// allocates, tests room or fails.
//
// Fixed-width payloads are the member's bytes as they lie in memory, which is the wire order on
// the little-endian host core/wire.h requires; the block copies of packed runs depend on that.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/tables.h"
#include "core/wire.h"
#include "quire.h"

namespace quire::detail {

// Threshold cascade: one comparison per byte, no loop.
inline size_t write_varint32(uint32_t v, uint8_t *out) {
  if (v < 0x80u) {
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  out[0] = static_cast<uint8_t>(v | 0x80u);
  if (v < 0x4000u) {
    out[1] = static_cast<uint8_t>(v >> 7);
    return 2;
  }
  out[1] = static_cast<uint8_t>((v >> 7) | 0x80u);
  if (v < 0x200000u) {
    out[2] = static_cast<uint8_t>(v >> 14);
    return 3;
  }
  out[2] = static_cast<uint8_t>((v >> 14) | 0x80u);
  if (v < 0x10000000u) {
    out[3] = static_cast<uint8_t>(v >> 21);
    return 4;
  }
  out[3] = static_cast<uint8_t>((v >> 21) | 0x80u);
  out[4] = static_cast<uint8_t>(v >> 28);
  return 5;
}

[[gnu::noinline]] inline size_t write_varint64_long(uint64_t v, uint8_t *out) {
  out[0] = static_cast<uint8_t>(v | 0x80u);
  out[1] = static_cast<uint8_t>((v >> 7) | 0x80u);
  out[2] = static_cast<uint8_t>((v >> 14) | 0x80u);
  out[3] = static_cast<uint8_t>((v >> 21) | 0x80u);
  v >>= 28;
  size_t n = 4;
  while (v >= 0x80u) {
    out[n++] = static_cast<uint8_t>(v | 0x80u);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

// Values with a zero high half (the common case) take the 32-bit cascade.
inline size_t write_varint64(uint64_t v, uint8_t *out) {
  if (v < (uint64_t{1} << 32)) [[likely]]
    return write_varint32(static_cast<uint32_t>(v), out);
  return write_varint64_long(v, out);
}

// A negative int32 or enum goes on the wire sign-extended to 64 bits; the upper bytes are then
// constant, so the 10-byte form needs neither a loop nor 64-bit arithmetic.
inline size_t write_negative_int32(int32_t value, uint8_t *out) {
  const uint32_t v = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(v | 0x80u);
  out[1] = static_cast<uint8_t>((v >> 7) | 0x80u);
  out[2] = static_cast<uint8_t>((v >> 14) | 0x80u);
  out[3] = static_cast<uint8_t>((v >> 21) | 0x80u);
  out[4] = static_cast<uint8_t>((v >> 28) | 0xF0u);
  out[5] = 0xFF;
  out[6] = 0xFF;
  out[7] = 0xFF;
  out[8] = 0xFF;
  out[9] = 0x01;
  return 10;
}

inline size_t write_int32(int32_t v, uint8_t *out) {
  if (v < 0) return write_negative_int32(v, out);
  return write_varint32(static_cast<uint32_t>(v), out);
}

// The varint of number * 8; the caller ORs the wire type into out[0], the only byte that holds it.
// Numbers above 0x1FFFFFFF (beyond the largest legal field number) are not rejected: the product is
// formed in 64 bits and takes 5 bytes.
inline size_t write_tag(uint32_t number, uint8_t *out) {
  if (number <= 0x1FFFFFFFu) [[likely]]
    return write_varint32(number << 3, out);
  return write_varint64(uint64_t{number} << 3, out);
}

// Field numbers below 2048 (one- and two-byte tags) are nearly all there is; they are written
// without the general cascade.
inline size_t write_tag(uint32_t number, uint32_t wire_type, uint8_t *out) {
  if (number < 16u) [[likely]] {
    out[0] = static_cast<uint8_t>((number << 3) | static_cast<uint8_t>(wire_type));
    return 1;
  }
  if (number < 0x800u) {
    out[0] = static_cast<uint8_t>((number << 3) | 0x80u | static_cast<uint8_t>(wire_type));
    out[1] = static_cast<uint8_t>(number >> 4);
    return 2;
  }
  const size_t n = write_tag(number, out);
  out[0] |= static_cast<uint8_t>(wire_type);
  return n;
}

// One codec per scalar type code (0 to 13): the element type read from memory, the payload writer
// and its length, and the width when every element takes the same number of bytes (0 otherwise).
// Packed loops are instantiated per codec, so their per-element work has no type dispatch.
template <class T>
struct FixedCodec {
  using Element = T;
  static constexpr size_t kWidth = sizeof(T);
  static size_t write(T v, uint8_t *out) {
    std::memcpy(out, &v, sizeof v);
    return sizeof v;
  }
  static size_t size(T) { return sizeof(T); }
};

struct Int32Codec {
  using Element = int32_t;
  static constexpr size_t kWidth = 0;
  static size_t write(int32_t v, uint8_t *out) { return write_int32(v, out); }
  static size_t size(int32_t v) { return int32_payload_size(v); }
};

struct Sint32Codec {
  using Element = int32_t;
  static constexpr size_t kWidth = 0;
  static size_t write(int32_t v, uint8_t *out) { return write_varint32(zigzag32(v), out); }
  static size_t size(int32_t v) { return varint_size32(zigzag32(v)); }
};

struct Uint32Codec {
  using Element = uint32_t;
  static constexpr size_t kWidth = 0;
  static size_t write(uint32_t v, uint8_t *out) { return write_varint32(v, out); }
  static size_t size(uint32_t v) { return varint_size32(v); }
};

// int64 and uint64: the value's 64 bits as they are (a negative int64 takes 10 bytes).
struct Uint64Codec {
  using Element = uint64_t;
  static constexpr size_t kWidth = 0;
  static size_t write(uint64_t v, uint8_t *out) { return write_varint64(v, out); }
  static size_t size(uint64_t v) { return varint_size64(v); }
};

struct Sint64Codec {
  using Element = int64_t;
  static constexpr size_t kWidth = 0;
  static size_t write(int64_t v, uint8_t *out) { return write_varint64(zigzag64(v), out); }
  static size_t size(int64_t v) { return varint_size64(zigzag64(v)); }
};

// Any non-zero quire_boolean is true on the wire.
struct BoolCodec {
  using Element = quire_boolean;
  static constexpr size_t kWidth = 0;
  static size_t write(quire_boolean v, uint8_t *out) {
    out[0] = v != 0 ? 1 : 0;
    return 1;
  }
  static size_t size(quire_boolean) { return 1; }
};

template <uint32_t Type>
struct Codec;
template <>
struct Codec<QUIRE_TYPE_INT32> : Int32Codec {};
template <>
struct Codec<QUIRE_TYPE_SINT32> : Sint32Codec {};
template <>
struct Codec<QUIRE_TYPE_SFIXED32> : FixedCodec<int32_t> {};
template <>
struct Codec<QUIRE_TYPE_INT64> : Uint64Codec {};
template <>
struct Codec<QUIRE_TYPE_SINT64> : Sint64Codec {};
template <>
struct Codec<QUIRE_TYPE_SFIXED64> : FixedCodec<int64_t> {};
template <>
struct Codec<QUIRE_TYPE_UINT32> : Uint32Codec {};
template <>
struct Codec<QUIRE_TYPE_FIXED32> : FixedCodec<uint32_t> {};
template <>
struct Codec<QUIRE_TYPE_UINT64> : Uint64Codec {};
template <>
struct Codec<QUIRE_TYPE_FIXED64> : FixedCodec<uint64_t> {};
template <>
struct Codec<QUIRE_TYPE_FLOAT> : FixedCodec<float> {};
template <>
struct Codec<QUIRE_TYPE_DOUBLE> : FixedCodec<double> {};
template <>
struct Codec<QUIRE_TYPE_BOOL> : BoolCodec {};
template <>
struct Codec<QUIRE_TYPE_ENUM> : Int32Codec {};

template <uint32_t Type>
using TypeCode = std::integral_constant<uint32_t, Type>;

// Calls f(TypeCode<type>{}) for a scalar code 0 to 13: the one switch that turns a runtime code
// into a codec, taken once per field or run rather than once per element. Callers pass only codes
// for which packs_as_run() holds; anything else is treated as enum.
template <class F>
inline decltype(auto) with_scalar_codec(uint32_t type, F &&f) {
  switch (type) {
    case QUIRE_TYPE_INT32:
      return f(TypeCode<QUIRE_TYPE_INT32>{});
    case QUIRE_TYPE_SINT32:
      return f(TypeCode<QUIRE_TYPE_SINT32>{});
    case QUIRE_TYPE_SFIXED32:
      return f(TypeCode<QUIRE_TYPE_SFIXED32>{});
    case QUIRE_TYPE_INT64:
      return f(TypeCode<QUIRE_TYPE_INT64>{});
    case QUIRE_TYPE_SINT64:
      return f(TypeCode<QUIRE_TYPE_SINT64>{});
    case QUIRE_TYPE_SFIXED64:
      return f(TypeCode<QUIRE_TYPE_SFIXED64>{});
    case QUIRE_TYPE_UINT32:
      return f(TypeCode<QUIRE_TYPE_UINT32>{});
    case QUIRE_TYPE_FIXED32:
      return f(TypeCode<QUIRE_TYPE_FIXED32>{});
    case QUIRE_TYPE_UINT64:
      return f(TypeCode<QUIRE_TYPE_UINT64>{});
    case QUIRE_TYPE_FIXED64:
      return f(TypeCode<QUIRE_TYPE_FIXED64>{});
    case QUIRE_TYPE_FLOAT:
      return f(TypeCode<QUIRE_TYPE_FLOAT>{});
    case QUIRE_TYPE_DOUBLE:
      return f(TypeCode<QUIRE_TYPE_DOUBLE>{});
    case QUIRE_TYPE_BOOL:
      return f(TypeCode<QUIRE_TYPE_BOOL>{});
    default:
      return f(TypeCode<QUIRE_TYPE_ENUM>{});
  }
}

template <class T>
inline T load(const void *member) {
  T value;
  std::memcpy(&value, member, sizeof value);
  return value;
}

// Tag and payload of one scalar value (codes 0 to 13) whose member is at `member`.
inline size_t write_scalar(uint32_t number, uint32_t type, const void *member, uint8_t *out) {
  size_t n =
      write_tag(number, kWireType[type <= QUIRE_TYPE_ENUM ? type : uint32_t{QUIRE_TYPE_ENUM}], out);
  return n + with_scalar_codec(type, [&]<uint32_t T>(TypeCode<T>) {
           using C = Codec<T>;
           return C::write(load<typename C::Element>(member), out + n);
         });
}

// The payload of `count` scalar elements back to back, without tags: the body of a packed run.
// Fixed-width runs are one block copy.
template <uint32_t Type>
inline size_t write_packed_payload(const void *array, size_t count, uint8_t *out) {
  using C = Codec<Type>;
  if constexpr (C::kWidth != 0) {
    std::memcpy(out, array, count * C::kWidth);
    return count * C::kWidth;
  } else {
    const auto *elements = static_cast<const typename C::Element *>(array);
    uint8_t *const start = out;
    for (size_t i = 0; i < count; ++i)
      out += C::write(elements[i], out);
    return static_cast<size_t>(out - start);
  }
}

// A length-delimited value whose length is known up front: the varint of the whole length, then the
// bytes.
inline size_t write_length_delimited(const void *bytes, size_t length, uint8_t *out) {
  const size_t n = write_varint64(length, out);
  if (length != 0) std::memcpy(out + n, bytes, length);
  return n + length;
}

}  // namespace quire::detail

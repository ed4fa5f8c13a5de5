/* SPDX-License-Identifier: MIT */
// Value decoders: one recorded occurrence into the in-memory form of its field's type, and packed
// runs into consecutive array elements. They trust the extents the scan pass established and read
// nothing outside an entry's `len` bytes. The one-byte varint, the common case, is decoded inline;
// longer ones take an out-of-line path.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/layout.h"
#include "core/tables.h"
#include "core/wire.h"
#include "decode/context.h"
#include "decode/scan.h"
#include "quire.h"

namespace quire::detail {

// varint_extent and read_varint, which find a varint's end, are core/wire.h's.

[[gnu::noinline]] uint32_t read_varint32_slow(const uint8_t *p, size_t n);
[[gnu::noinline]] uint64_t read_varint64_slow(const uint8_t *p, size_t n);

// The low 32 bits of the n-byte varint at p; reads at most 5 bytes.
inline uint32_t read_varint32(const uint8_t *p, size_t n) {
  if (n == 1) [[likely]]
    return p[0] & 0x7Fu;
  return read_varint32_slow(p, n);
}

// The n-byte varint at p; bits beyond bit 63 are dropped.
inline uint64_t read_varint64(const uint8_t *p, size_t n) {
  if (n == 1) [[likely]]
    return p[0] & 0x7Fu;
  return read_varint64_slow(p, n);
}

inline bool any_low_bits(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if ((p[i] & 0x7F) != 0) return true;
  }
  return false;
}

template <class T>
inline void store(void *destination, T value) {
  std::memcpy(destination, &value, sizeof value);
}

// The host is little-endian (core/wire.h asserts it): wire order is memory order.
template <class T>
inline T load_little_endian(const uint8_t *p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Per-element conversions of a varint of n bytes, one per in-memory representation.
inline uint32_t as_uint32(const uint8_t *p, size_t n) {
  return read_varint32(p, n);
}
inline int32_t as_sint32(const uint8_t *p, size_t n) {
  return unzigzag32(read_varint32(p, n));
}
inline uint64_t as_uint64(const uint8_t *p, size_t n) {
  return read_varint64(p, n);
}
inline int64_t as_sint64(const uint8_t *p, size_t n) {
  return unzigzag64(read_varint64(p, n));
}
inline quire_boolean as_bool(const uint8_t *p, size_t n) {
  return any_low_bits(p, n) ? 1 : 0;
}

// One scalar value (type codes 0 to 13) from the `len` bytes at p that the scan assigned to it,
// into `destination`. False, with the destination untouched, when the wire type is not the type's
// (bool takes any). Inline because the scan pass places most scalars as it meets them.
inline bool decode_scalar(uint32_t type, uint8_t wire_type, const uint8_t *p, size_t len,
                          void *destination) {
  if (type != QUIRE_TYPE_BOOL && wire_type != kWireType[type]) return false;
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_ENUM:
      store(destination, as_uint32(p, len));
      return true;
    case QUIRE_TYPE_SINT32:
      store(destination, as_sint32(p, len));
      return true;
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_UINT64:
      store(destination, as_uint64(p, len));
      return true;
    case QUIRE_TYPE_SINT64:
      store(destination, as_sint64(p, len));
      return true;
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_FLOAT:
      store(destination, load_little_endian<uint32_t>(p));
      return true;
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_FIXED64:
    case QUIRE_TYPE_DOUBLE:
      store(destination, load_little_endian<uint64_t>(p));
      return true;
    default:
      // Any wire type: every byte the scan assigned to the value counts, length prefix included.
      store(destination, as_bool(p, len));
      return true;
  }
}

// Whether a length-delimited occurrence of a repeated field is a packed run rather than one
// element. Scan and assembly must agree on this, or an array would be sized for the wrong count.
inline bool delimited_is_packed_run(const quire_field_descriptor &field) {
  return is_packed(field) || (field.type != QUIRE_TYPE_STRING && field.type != QUIRE_TYPE_BYTES &&
                              field.type != QUIRE_TYPE_MESSAGE);
}

// Elements a packed run of `type` will contribute (an upper bound for bool); false when the type
// cannot be packed or a fixed-width run is not a whole number of elements.
bool packed_run_count(uint32_t type, const uint8_t *payload, size_t len, size_t &count);

// Decodes every element of the run in `entry` into consecutive elements from `destination`.
// `written` is never above the run's count. False on an element that does not end in time.
bool decode_packed_run(const ScanEntry &entry, uint32_t type, void *destination, size_t &written);

// Decodes one occurrence into `destination` (a member or an array element). With `replace`, the
// destination may hold an earlier value of the same field, which is released (a nested message is
// merged into the new one first); without it, the destination is simply overwritten. A failure is
// recorded in the context; the caller names the field.
bool decode_value(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                  const DecodeContext &context, bool replace);

// decode_value for a text field's occurrence already known to be length-delimited.
bool decode_text(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                 const DecodeContext &context, bool replace);

}  // namespace quire::detail

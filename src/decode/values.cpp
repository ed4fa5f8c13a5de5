// SPDX-License-Identifier: MIT
// Fixed-width values are stored bit for bit; on the little-endian host a fixed-width packed run is
// therefore one block copy. Varint runs are decoded by one loop instantiated per element type, so
// no element pays for a type dispatch.
#include "decode/values.h"

#include <bit>
#include <cstring>

#include "core/tables.h"
#include "core/tree.h"
#include "core/wire.h"
#include "decode/merge.h"

namespace quire::detail {

// Takes a varint of two to five bytes. Each byte adds its low seven bits at seven times its index,
// and no byte past the fifth is read. For example, 0x96 0x01 with n = 2 gives 0x16 | 1 << 7 = 150.
uint32_t read_varint32_slow(const uint8_t *p, size_t n) {
  uint32_t value = p[0] & 0x7Fu;
  if (n >= 2) value |= static_cast<uint32_t>(p[1] & 0x7F) << 7;
  if (n >= 3) value |= static_cast<uint32_t>(p[2] & 0x7F) << 14;
  if (n >= 4) value |= static_cast<uint32_t>(p[3] & 0x7F) << 21;
  // Only the low four bits of the fifth byte fit; a sign-extended negative int32 reads back whole.
  if (n >= 5) value |= static_cast<uint32_t>(p[4]) << 28;
  return value;
}

// Puts each byte's low seven bits at shift 7 * i. For a ten-byte varint the last shift is 63, so
// only the tenth byte's lowest bit survives.
uint64_t read_varint64_slow(const uint8_t *p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i)
    value |= static_cast<uint64_t>(p[i] & 0x7F) << (7 * i);
  return value;
}

namespace {

// Writes one element per varint, with no bounds check on `out`. The array must already hold the
// count packed_run_count gave, since each varint ends in exactly one byte below 0x80. A varint
// that runs past `end` returns false. The elements written before it stay, but `written` is not
// updated.
template <class T, T (*Convert)(const uint8_t *, size_t)>
bool decode_varint_run(const uint8_t *p, size_t len, void *destination, size_t &written) {
  T *out = static_cast<T *>(destination);
  const uint8_t *const end = p + len;
  size_t count = 0;
  while (p != end) {
    size_t n = 1;
    // A byte below 0x80 is a whole one-byte varint, so the extent search is skipped for the common
    // case.
    if (*p >= 0x80) [[unlikely]] {
      n = varint_extent_slow(p, static_cast<size_t>(end - p));
      if (n == 0) return false;
    }
    out[count++] = Convert(p, n);
    p += n;
  }
  written = count;
  return true;
}

// The slot is cleared before anything is allocated. If allocation fails, the field is left empty
// rather than pointing at the value just released.
bool decode_bytes(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                  const DecodeContext &context, bool replace) {
  const quire_allocator &allocator = context.allocator;
  quire_binary_data &slot = *static_cast<quire_binary_data *>(destination);
  if (replace) release_member(field, destination, allocator);
  slot.len = 0;
  slot.data = nullptr;
  const size_t n = entry.len - entry.frame_len;
  // An empty payload leaves data null and len 0, with no allocation.
  if (n == 0) return true;
  uint8_t *block = static_cast<uint8_t *>(allocator.alloc(allocator.context, n));
  if (block == nullptr) return context.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
  std::memcpy(block, entry.data + entry.frame_len, n);
  slot.data = block;
  slot.len = n;
  return true;
}

}  // namespace

// Always allocates n + 1 bytes, even for an empty text, so a decoded text is never null.
bool decode_text(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                 const DecodeContext &context, bool replace) {
  const quire_allocator &allocator = context.allocator;
  char *&slot = *static_cast<char **>(destination);
  // Most texts are met once, over the default or nothing: no call to release.
  if (replace && slot != nullptr && !is_default_reference(field, slot))
    release_member(field, destination, allocator);
  const size_t n = entry.len - entry.frame_len;
  char *text = static_cast<char *>(allocator.alloc(allocator.context, n + 1));
  // The slot is set before the null check, so a failed allocation leaves it null and not pointing
  // at a released block.
  slot = text;
  if (text == nullptr) return context.fail(QUIRE_ERROR_NO_MEMORY, "out of memory");
  std::memcpy(text, entry.data + entry.frame_len, n);
  text[n] = '\0';
  return true;
}

// For varint types, counts the bytes below 0x80, each of which ends one varint. For example, 0x96
// 0x01 0x05 counts 2. A trailing varint with no ending byte is not counted. Bool counts every
// byte, which is an upper bound because a multi-byte varint yields one element. A fixed-width run
// must divide evenly: 12 bytes of fixed32 give 3, while 10 bytes are refused.
bool packed_run_count(uint32_t type, const uint8_t *payload, size_t len, size_t &count) {
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_SINT32:
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_SINT64:
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_UINT64:
    case QUIRE_TYPE_ENUM: {
      size_t ends = 0;
      for (size_t i = 0; i < len; ++i)
        ends += payload[i] < 0x80;
      count = ends;
      return true;
    }
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_FLOAT:
      if (len % 4 != 0) return false;
      count = len / 4;
      return true;
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_FIXED64:
    case QUIRE_TYPE_DOUBLE:
      if (len % 8 != 0) return false;
      count = len / 8;
      return true;
    case QUIRE_TYPE_BOOL:
      count = len;
      return true;
    default:
      return false;
  }
}

bool decode_packed_run(const ScanEntry &entry, uint32_t type, void *destination, size_t &written) {
  const uint8_t *payload = entry.data + entry.frame_len;
  const size_t len = entry.len - entry.frame_len;
  written = 0;
  // An empty run may meet a field whose every run is empty and which therefore has no array.
  if (len == 0) return true;
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_ENUM:
      return decode_varint_run<uint32_t, as_uint32>(payload, len, destination, written);
    case QUIRE_TYPE_SINT32:
      return decode_varint_run<int32_t, as_sint32>(payload, len, destination, written);
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_UINT64:
      return decode_varint_run<uint64_t, as_uint64>(payload, len, destination, written);
    case QUIRE_TYPE_SINT64:
      return decode_varint_run<int64_t, as_sint64>(payload, len, destination, written);
    case QUIRE_TYPE_BOOL:
      return decode_varint_run<quire_boolean, as_bool>(payload, len, destination, written);
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_FLOAT:
      // Copies len bytes whole, the same element count that packed_run_count reports for this
      // type. This is possible because wire order is memory order on this host.
      std::memcpy(destination, payload, len);
      written = len / 4;
      return true;
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_FIXED64:
    case QUIRE_TYPE_DOUBLE:
      std::memcpy(destination, payload, len);
      written = len / 8;
      return true;
    default:
      return false;
  }
}

// Scalar codes go straight to decode_scalar, whose only failure is a wire-type mismatch. Every
// other in-range code must be length-delimited, except that a message may also come as a group.
// Message and any other code past bytes fall to decode_message_value.
bool decode_value(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                  const DecodeContext &context, bool replace) {
  const uint32_t type = field.type;
  if (type <= QUIRE_TYPE_ENUM) {
    if (decode_scalar(type, entry.wire_type, entry.data, entry.len, destination)) [[likely]]
      return true;
    return context.fail(QUIRE_ERROR_WIRE_TYPE, "wire type does not fit the field's type");
  }
  if (type >= kTypeCodeCount)
    return context.fail(QUIRE_ERROR_INVALID_ARGUMENT, "field type code out of range");
  // A group reaches this only from a type that takes groups, whose assembly has matched the wire
  // type to the field's framing already.
  if (entry.wire_type != QUIRE_WIRE_TYPE_LENGTH_PREFIXED &&
      (type != QUIRE_TYPE_MESSAGE || entry.wire_type != kWireTypeStartGroup))
    return context.fail(QUIRE_ERROR_WIRE_TYPE, "wire type does not fit the field's type");
  switch (type) {
    case QUIRE_TYPE_STRING:
      return decode_text(entry, field, destination, context, replace);
    case QUIRE_TYPE_BYTES:
      return decode_bytes(entry, field, destination, context, replace);
    default:
      return decode_message_value(entry, field, destination, context, replace);
  }
}

}  // namespace quire::detail

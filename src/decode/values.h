// Value decoders: one recorded occurrence into the in-memory form of its field's type, and packed
// runs into consecutive array elements. They trust the extents the scan pass established and read
// nothing outside an entry's `len` bytes. The one-byte varint, the common case, is decoded inline;
// longer ones take an out-of-line path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout.h"
#include "decode/scan.h"
#include "quire.h"

namespace quire::detail {

// What every decoder of one unpack call shares. `depth` is the nesting level of the message being
// assembled, the top message being level 0.
struct DecodeContext {
  const quire_allocator &allocator;
  uint32_t depth;
};

[[gnu::noinline]] size_t varint_extent_slow(const uint8_t *p, size_t available);

// Bytes of the varint at p (1 to 10), or 0 when none of the first min(available, 10) bytes ends it.
inline size_t varint_extent(const uint8_t *p, size_t available) {
  if (available != 0 && p[0] < 0x80) [[likely]]
    return 1;
  return varint_extent_slow(p, available);
}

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

// Whether a length-delimited occurrence of a repeated field is a packed run rather than one
// element. Scan and assembly must agree on this, or an array would be sized for the wrong count.
inline bool runs_packed(const quire_field_descriptor &field) {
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
// merged into the new one first); without it, the destination is simply overwritten.
bool decode_value(const ScanEntry &entry, const quire_field_descriptor &field, void *destination,
                  const DecodeContext &context, bool replace);

}  // namespace quire::detail

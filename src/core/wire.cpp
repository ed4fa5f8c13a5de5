// SPDX-License-Identifier: MIT
// The out-of-line halves of core/wire.h's varint readers: varints of two bytes or more.
#include "core/wire.h"

namespace quire::detail {

size_t varint_extent_slow(const uint8_t *p, size_t available) {
  const size_t limit = available < 10 ? available : 10;
  for (size_t i = 0; i < limit; ++i) {
    if (p[i] < 0x80) return i + 1;
  }
  return 0;
}

size_t read_varint_slow(const uint8_t *p, size_t available, uint64_t &value) {
  if (available == 0) return 0;
  const size_t limit = available < 10 ? available : 10;
  uint64_t result = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < limit; ++i, shift += 7) {
    const uint64_t byte = p[i];
    if (byte < 0x80) {
      value = result | byte << shift;
      return i + 1;
    }
    result |= (byte - 0x80) << shift;
  }
  return 0;
}

}  // namespace quire::detail

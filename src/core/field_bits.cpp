// SPDX-License-Identifier: MIT
#include "core/field_bits.h"

namespace quire::detail {

// Rounds field_count up to whole bytes (130 fields take 17); the destructor frees this block since
// bits_ no longer points at local_.
bool FieldBits::reserve_allocated(uint32_t field_count) {
  const size_t bytes = (static_cast<size_t>(field_count) + 7) / 8;
  void *block = allocator_.alloc(allocator_.context, bytes);
  if (block == nullptr) return false;
  bits_ = static_cast<uint8_t *>(block);
  std::memset(bits_, 0, bytes);
  return true;
}

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// The growable memory sink. Storage grows by doubling, so appends cost amortised constant time per
// byte. Invariant kept on every path: either the append lands whole, or the sink is left exactly as
// it was (a failed or impossible growth drops the bytes); the caller's initial storage is never
// released.
#include <cstdint>
#include <cstring>

#include "core/allocator.h"
#include "quire.h"

namespace quire::detail {
namespace {

// The doubled capacity that holds `need` bytes, or 0 when it cannot be represented. A capacity of 0
// cannot double toward anything, so growth from it starts at the need itself.
size_t grown_capacity(size_t capacity, size_t need) {
  size_t grown = capacity != 0 ? capacity : need;
  while (grown < need) {
    if (grown > SIZE_MAX / 2) return 0;
    grown *= 2;
  }
  return grown;
}

}  // namespace
}  // namespace quire::detail

extern "C" void quire_buffer_simple_append(quire_buffer *buffer, size_t len, const uint8_t *data) {
  using namespace quire::detail;
  // `base` is the first member, so the sink's address is the buffer's.
  auto *simple = reinterpret_cast<quire_buffer_simple *>(buffer);
  if (len == 0 || buffer == nullptr || data == nullptr) return;
  if (len > SIZE_MAX - simple->len) return;
  const size_t need = simple->len + len;
  if (need > simple->capacity) {
    const size_t capacity = grown_capacity(simple->capacity, need);
    if (capacity == 0) return;
    const quire_allocator &allocator = allocator_or_default(simple->allocator);
    auto *block = static_cast<uint8_t *>(allocator.alloc(allocator.context, capacity));
    if (block == nullptr) return;
    if (simple->len != 0) std::memcpy(block, simple->data, simple->len);
    if (simple->owns_data) {
      if (simple->data != nullptr) allocator.free(allocator.context, simple->data);
    } else {
      simple->owns_data = 1;
    }
    simple->data = block;
    simple->capacity = capacity;
  }
  std::memcpy(simple->data + simple->len, data, len);
  simple->len = need;
}

// SPDX-License-Identifier: MIT
#include "core/allocator.h"

#include <cstdlib>

namespace quire::detail {
namespace {

void *heap_alloc(void *, size_t size) {
  return std::malloc(size);
}
void heap_free(void *, void *pointer) {
  std::free(pointer);
}

}  // namespace

// The allocator used when none is given: malloc and free, which ignore the context, itself null.
const quire_allocator kDefaultAllocator = {heap_alloc, heap_free, nullptr};

}  // namespace quire::detail

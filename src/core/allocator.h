/* SPDX-License-Identifier: MIT */
#pragma once

#include "quire.h"

namespace quire::detail {

extern const quire_allocator kDefaultAllocator;

// A null allocator means the malloc-backed default; the result refers to the given one, never a
// copy.
inline const quire_allocator &allocator_or_default(const quire_allocator *allocator) {
  return allocator != nullptr ? *allocator : kDefaultAllocator;
}

}  // namespace quire::detail

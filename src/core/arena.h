/* SPDX-License-Identifier: MIT */
// The arena's allocation path, and what the library alone may do with an arena: recognise the
// allocator quire_arena_allocator() hands out, bump-allocate inline, extend or trim the newest
// allocation in place, and roll the arena back to a mark. A decode into the arena is private to
// the library (the caller sees the blocks, never the requests), so the decoder may allocate in any
// order and give everything back on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

inline constexpr size_t kAlignment = QUIRE_ARENA_ALIGNMENT;
static_assert(kAlignment >= alignof(std::max_align_t) && (kAlignment & (kAlignment - 1)) == 0);

inline size_t arena_rounded(size_t size) {
  return (size + kAlignment - 1) & ~(kAlignment - 1);
}

inline void *arena_bump(quire_arena &arena, size_t size) {
  unsigned char *result = arena.cursor;
  arena.cursor += arena_rounded(size);
  return result;
}

[[gnu::noinline]] void *arena_alloc_slow(quire_arena &arena, size_t size);

inline void *arena_alloc(quire_arena &arena, size_t size) {
  // size - 1 wraps for 0, which therefore takes the slow path with everything that does not fit.
  if (size - 1 < static_cast<size_t>(arena.limit - arena.cursor)) [[likely]] {
    return arena_bump(arena, size);
  }
  return arena_alloc_slow(arena, size);
}

// Whether the `size` bytes at `block` are the newest allocation of the current block.
inline bool arena_is_newest(const quire_arena &arena, const void *block, size_t size) {
  return static_cast<const unsigned char *>(block) + arena_rounded(size) == arena.cursor;
}

// Grows the newest allocation from `size` to `new_size` bytes where it lies; false (nothing
// changed) when it is not the newest or the block has no room.
inline bool arena_extend(quire_arena &arena, void *block, size_t size, size_t new_size) {
  if (!arena_is_newest(arena, block, size)) return false;
  const size_t end = arena_rounded(new_size);
  if (end > static_cast<size_t>(arena.limit - static_cast<unsigned char *>(block))) return false;
  arena.cursor = static_cast<unsigned char *>(block) + end;
  return true;
}

// Gives back the end of the newest allocation, which keeps `new_size` bytes; elsewhere nothing.
inline void arena_trim(quire_arena &arena, void *block, size_t size, size_t new_size) {
  if (arena_is_newest(arena, block, size))
    arena.cursor = static_cast<unsigned char *>(block) + arena_rounded(new_size);
}

void *arena_allocator_alloc(void *context, size_t size);
void arena_allocator_free(void *context, void *block);

// The arena behind an allocator quire_arena_allocator() made, or null for any other.
inline quire_arena *arena_of(const quire_allocator *allocator) {
  if (allocator == nullptr || allocator->alloc != &arena_allocator_alloc ||
      allocator->free != &arena_allocator_free || allocator->context == nullptr)
    return nullptr;
  return static_cast<quire_arena *>(allocator->context);
}

// Everything an allocation can change in an arena.
struct ArenaMark {
  unsigned char *cursor;
  unsigned char *limit;
  void *grown_blocks;
  size_t next_grow_size;
  bool spare;  // the newest block was the spare a reset kept
};

ArenaMark arena_mark(const quire_arena &arena);

// Ends every allocation made since `mark` and returns the blocks obtained since then to the backing
// allocator: the arena is as it was when the mark was taken.
void arena_rollback(quire_arena &arena, const ArenaMark &mark);

}  // namespace quire::detail

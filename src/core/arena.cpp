// SPDX-License-Identifier: MIT
// The arena: a bump allocator over the caller's block and then over geometrically growing blocks
// from a backing allocator, released all at once.
//
// Invariant: `cursor` and `limit` are both aligned to kAlignment and cursor <= limit (both null
// when there is no current block). The room left is therefore a multiple of the alignment, so an
// allocation fits exactly when size <= room, and the cursor advances by the size rounded up
// without ever passing the limit. That keeps the common path to one comparison and one addition.
//
// Every grown block begins with a header linking it to the previously grown one; release walks that
// chain back to the backing allocator. Reset does the same except for the largest block, which it
// keeps as a spare for the next round: returning it would hand a large block back to the system
// (glibc maps blocks of this size directly), and every page of the next round would fault again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/allocator.h"
#include "core/arena.h"
#include "quire.h"

namespace quire::detail {
namespace {

// The first grown block is at least this large, and doubling stops at the cap: beyond it, a block
// that is mostly unused would cost more than the extra calls to the backing allocator.
inline constexpr size_t kMinGrowSize = 4096;
inline constexpr size_t kMaxGrowSize = size_t{64} << 20;

struct BlockHeader {
  void *previous;  // the block grown before this one, or null
  size_t size;     // as obtained from the backing allocator
  size_t spare;    // nonzero while the block kept by a reset waits for its next use
};

// The backing allocator need not align beyond a pointer, so a block of this many bytes more than a
// request holds the header and the request whatever its alignment.
inline constexpr size_t kHeaderSize = sizeof(BlockHeader);
inline constexpr size_t kBlockOverhead = kHeaderSize + 2 * (kAlignment - 1);

inline unsigned char *align_up(unsigned char *p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return p + ((kAlignment - (a & (kAlignment - 1))) & (kAlignment - 1));
}
inline unsigned char *align_down(unsigned char *p) {
  return p - (reinterpret_cast<uintptr_t>(p) & (kAlignment - 1));
}

// The header is copied rather than accessed in place so that a backing block aligned only to a byte
// is fine.
inline BlockHeader header_of(const void *block) {
  BlockHeader header;
  std::memcpy(&header, block, kHeaderSize);
  return header;
}
inline void set_header(void *block, const BlockHeader &header) {
  std::memcpy(block, &header, kHeaderSize);
}

inline void *obtain_block(quire_arena &arena, size_t size) {
  void *block = arena.backing.alloc(arena.backing.context, size);
  if (block == nullptr) return nullptr;
  set_header(block, BlockHeader{arena.grown_blocks, size, 0});
  arena.grown_blocks = block;
  return block;
}

inline void serve_from(quire_arena &arena, void *block, size_t size) {
  arena.cursor = align_up(static_cast<unsigned char *>(block) + kHeaderSize);
  arena.limit = align_down(static_cast<unsigned char *>(block) + size);
}

void return_grown_blocks(quire_arena &arena) {
  void *block = arena.grown_blocks;
  while (block != nullptr) {
    void *previous = header_of(block).previous;
    arena.backing.free(arena.backing.context, block);
    block = previous;
  }
  arena.grown_blocks = nullptr;
}

void rewind(quire_arena &arena) {
  arena.cursor = arena.first_start;
  arena.limit = arena.first_limit;
  arena.next_grow_size = arena.first_grow_size;
}

// Returns every grown block but the largest, which stays as the spare, and sets the growth that
// follows it. When the round needed more than that block, the next block is sized for the whole
// round, so a repeated workload settles into one block that stays warm from its third round on.
void keep_largest_block(quire_arena &arena) {
  void *largest = nullptr;
  size_t largest_size = 0, total = 0;
  for (void *block = arena.grown_blocks; block != nullptr;) {
    const BlockHeader header = header_of(block);
    total = header.size > SIZE_MAX - total ? SIZE_MAX : total + header.size;
    if (header.size > largest_size) {
      if (largest != nullptr) arena.backing.free(arena.backing.context, largest);
      largest = block;
      largest_size = header.size;
    } else {
      arena.backing.free(arena.backing.context, block);
    }
    block = header.previous;
  }
  arena.grown_blocks = largest;
  rewind(arena);
  if (largest == nullptr) return;
  set_header(largest, BlockHeader{nullptr, largest_size, 1});
  size_t grow = arena.first_grow_size;
  const size_t wanted = total > largest_size ? total : largest_size;
  while (grow <= wanted && grow <= SIZE_MAX / 2)
    grow *= 2;
  if (total == largest_size && grow > kMaxGrowSize)
    grow = std::max(kMaxGrowSize, arena.first_grow_size);
  arena.next_grow_size = grow;
}

}  // namespace

// Sizes 0 (which the fast path sends here) and anything that does not fit the current block.
void *arena_alloc_slow(quire_arena &arena, size_t size) {
  if (size == 0) size = 1;
  if (size <= static_cast<size_t>(arena.limit - arena.cursor)) return arena_bump(arena, size);
  if (size > SIZE_MAX - kBlockOverhead) return nullptr;
  if (arena.grown_blocks != nullptr) {
    // The spare from the last reset is always the newest block until it is taken into use: it
    // comes before any new block.
    BlockHeader head = header_of(arena.grown_blocks);
    if (head.spare != 0) {
      head.spare = 0;
      set_header(arena.grown_blocks, head);
      serve_from(arena, arena.grown_blocks, head.size);
      if (size <= static_cast<size_t>(arena.limit - arena.cursor)) return arena_bump(arena, size);
    }
  }
  const size_t needed = size + kBlockOverhead;
  if (needed > arena.next_grow_size) {
    // A block of its own; the current block keeps serving the smaller requests.
    auto *block = static_cast<unsigned char *>(obtain_block(arena, needed));
    return block == nullptr ? nullptr : align_up(block + kHeaderSize);
  }
  void *block = obtain_block(arena, arena.next_grow_size);
  if (block == nullptr) {
    // A block sized for a whole earlier round is only an optimisation: if the backing allocator
    // has no room for it, the request still gets what growth without a reset would give it.
    if (arena.next_grow_size <= kMaxGrowSize) return nullptr;
    arena.next_grow_size = kMaxGrowSize;
    return arena_alloc_slow(arena, size);
  }
  serve_from(arena, block, arena.next_grow_size);
  if (arena.next_grow_size <= kMaxGrowSize / 2) arena.next_grow_size *= 2;
  return arena_bump(arena, size);
}

void *arena_allocator_alloc(void *context, size_t size) {
  return arena_alloc(*static_cast<quire_arena *>(context), size);
}
void arena_allocator_free(void *, void *) {}

ArenaMark arena_mark(const quire_arena &arena) {
  ArenaMark mark{arena.cursor, arena.limit, arena.grown_blocks, arena.next_grow_size, false};
  if (arena.grown_blocks != nullptr) mark.spare = header_of(arena.grown_blocks).spare != 0;
  return mark;
}

void arena_rollback(quire_arena &arena, const ArenaMark &mark) {
  // Blocks are only ever pushed onto the chain, so those obtained since the mark are the ones in
  // front of the mark's newest.
  while (arena.grown_blocks != mark.grown_blocks) {
    void *block = arena.grown_blocks;
    arena.grown_blocks = header_of(block).previous;
    arena.backing.free(arena.backing.context, block);
  }
  if (mark.spare) {
    BlockHeader head = header_of(arena.grown_blocks);
    head.spare = 1;
    set_header(arena.grown_blocks, head);
  }
  arena.cursor = mark.cursor;
  arena.limit = mark.limit;
  arena.next_grow_size = mark.next_grow_size;
}

}  // namespace quire::detail

using namespace quire::detail;

extern "C" void quire_arena_init(quire_arena *arena, void *block, size_t size,
                                 const quire_allocator *backing) {
  if (arena == nullptr) [[unlikely]]
    return;
  arena->first_start = nullptr;
  arena->first_limit = nullptr;
  if (block != nullptr && size >= kAlignment) {
    auto *start = align_up(static_cast<unsigned char *>(block));
    auto *limit = align_down(static_cast<unsigned char *>(block) + size);
    if (start < limit) {
      arena->first_start = start;
      arena->first_limit = limit;
    }
  }
  const size_t first_size = static_cast<size_t>(arena->first_limit - arena->first_start);
  size_t grow = kMinGrowSize;
  while (grow / 2 < first_size && grow < kMaxGrowSize)
    grow *= 2;
  arena->first_grow_size = grow;
  arena->grown_blocks = nullptr;
  arena->backing = allocator_or_default(backing);
  rewind(*arena);
}

extern "C" void *quire_arena_alloc(quire_arena *arena, size_t size) {
  if (arena == nullptr) [[unlikely]]
    return nullptr;
  return arena_alloc(*arena, size);
}

extern "C" quire_allocator quire_arena_allocator(quire_arena *arena) {
  // Without an arena, an allocator whose every allocation fails, so a decode through it reports
  // QUIRE_ERROR_NO_MEMORY; the per-allocation path stays free of the test.
  if (arena == nullptr) [[unlikely]]
    return quire_allocator{[](void *, size_t) -> void * { return nullptr; }, arena_allocator_free,
                           nullptr};
  return quire_allocator{arena_allocator_alloc, arena_allocator_free, arena};
}

extern "C" void quire_arena_reset(quire_arena *arena) {
  if (arena == nullptr) [[unlikely]]
    return;
  keep_largest_block(*arena);
}

extern "C" void quire_arena_release(quire_arena *arena) {
  if (arena == nullptr) [[unlikely]]
    return;
  return_grown_blocks(*arena);
  arena->first_start = nullptr;
  arena->first_limit = nullptr;
  rewind(*arena);
}

// SPDX-License-Identifier: MIT
// The arena: the caller's block serves small requests without the backing allocator, growth is
// geometric, oversized requests get a block of their own, reset gives back every grown block but
// the largest (which serves the next round), release gives back everything, and a failing backing
// allocator leaves the arena usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "quire.h"

namespace {

// A backing allocator that counts, remembers the sizes asked for and can be told to fail.
struct Backing {
  std::vector<size_t> sizes;  // of the blocks handed out
  size_t attempts = 0;
  std::map<void *, size_t> live;
  size_t frees = 0;
  bool failing = false;
  // Larger requests are refused (1 TiB, or all of a 32-bit address space).
  size_t largest_granted = static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 40, SIZE_MAX));
  quire_allocator allocator{alloc, release, this};

  static void *alloc(void *context, size_t size) {
    auto *self = static_cast<Backing *>(context);
    ++self->attempts;
    // Refused like a heap would, without asking one (the sanitizers abort on huge requests).
    if (self->failing || size > self->largest_granted) return nullptr;
    void *p = std::malloc(size);
    if (p == nullptr) return nullptr;
    self->sizes.push_back(size);
    self->live[p] = size;
    return p;
  }
  static void release(void *context, void *pointer) {
    auto *self = static_cast<Backing *>(context);
    EXPECT_EQ(self->live.erase(pointer), 1u) << "freed a block it did not hand out";
    ++self->frees;
    std::free(pointer);
  }
  ~Backing() { EXPECT_TRUE(live.empty()) << live.size() << " blocks never returned"; }
};

bool aligned(const void *p) {
  return reinterpret_cast<uintptr_t>(p) % QUIRE_ARENA_ALIGNMENT == 0;
}

bool inside(const void *p, size_t size, const void *block, size_t block_size) {
  const auto *b = static_cast<const unsigned char *>(block);
  const auto *q = static_cast<const unsigned char *>(p);
  return q >= b && q + size <= b + block_size;
}

// Allocates, checks alignment and fills the memory (so that the sanitizers see any overlap or
// overrun), and returns the allocation.
void *take(quire_arena &arena, size_t size, unsigned char fill = 0x5A) {
  void *p = quire_arena_alloc(&arena, size);
  EXPECT_NE(p, nullptr) << size;
  if (p == nullptr) return nullptr;
  EXPECT_TRUE(aligned(p)) << size;
  std::memset(p, fill, size);
  return p;
}

TEST(Arena, SmallAllocationsStayInTheCallersBlock) {
  Backing backing;
  // Sizes 1 to 40, each rounded up to the alignment, take 1152 bytes.
  alignas(16) unsigned char stack[1152];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  const quire_allocator allocator = quire_arena_allocator(&arena);
  EXPECT_EQ(allocator.context, &arena);

  std::vector<std::pair<unsigned char *, size_t>> taken;
  for (size_t size = 1; size <= 40; ++size) {
    auto *p = static_cast<unsigned char *>(allocator.alloc(allocator.context, size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(aligned(p)) << size;
    EXPECT_TRUE(inside(p, size, stack, sizeof stack)) << size;
    std::memset(p, static_cast<int>(size), size);
    taken.emplace_back(p, size);
    allocator.free(allocator.context, p);  // a no-op: the bytes stay as written
  }
  for (const auto &[p, size] : taken) {
    for (size_t i = 0; i < size; ++i)
      ASSERT_EQ(p[i], size) << "allocation of " << size;
  }
  EXPECT_EQ(backing.attempts, 0u);
  quire_arena_release(&arena);
  EXPECT_EQ(backing.frees, 0u);
}

TEST(Arena, UnalignedCallerBlockIsTrimmedToTheAlignment) {
  alignas(16) unsigned char stack[256];
  quire_arena arena;
  quire_arena_init(&arena, stack + 3, 200, nullptr);
  // 200 bytes from offset 3 trim to 176 (offsets 16 to 192): two allocations of 80 leave 16.
  EXPECT_EQ(take(arena, 80), stack + 16);
  EXPECT_EQ(take(arena, 80), stack + 96);
  EXPECT_FALSE(inside(take(arena, 17), 17, stack, sizeof stack));
  quire_arena_release(&arena);
}

TEST(Arena, NoCallerBlockOrOneTooSmallToAlign) {
  struct Case {
    const char *what;
    void *block;
    size_t size;
  };
  alignas(16) unsigned char tiny[32];
  const Case cases[] = {{"null block", nullptr, 0},
                        {"null block with a size", nullptr, 100},
                        {"empty block", tiny, 0},
                        {"block shorter than the alignment", tiny + 1, 15}};
  for (const Case &c : cases) {
    Backing backing;
    quire_arena arena;
    quire_arena_init(&arena, c.block, c.size, &backing.allocator);
    void *p = take(arena, 8);
    EXPECT_FALSE(inside(p, 8, tiny, sizeof tiny)) << c.what;
    EXPECT_EQ(backing.sizes.size(), 1u) << c.what;
    quire_arena_release(&arena);
  }
}

TEST(Arena, ZeroSizeGivesDistinctNonNullAllocations) {
  alignas(16) unsigned char stack[64];
  for (bool with_block : {true, false}) {
    quire_arena arena;
    quire_arena_init(&arena, with_block ? stack : nullptr, with_block ? sizeof stack : 0, nullptr);
    void *a = quire_arena_alloc(&arena, 0);
    void *b = quire_arena_alloc(&arena, 0);
    EXPECT_NE(a, nullptr) << with_block;
    EXPECT_NE(b, nullptr) << with_block;
    EXPECT_NE(a, b) << with_block;
    EXPECT_TRUE(aligned(a) && aligned(b)) << with_block;
    quire_arena_release(&arena);
  }
}

TEST(Arena, GrowthIsGeometric) {
  Backing backing;
  alignas(16) unsigned char stack[256];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  size_t bytes = 0;
  while (backing.sizes.size() < 6) {
    take(arena, 112);
    bytes += 112;
  }
  for (size_t i = 1; i < backing.sizes.size(); ++i) {
    EXPECT_EQ(backing.sizes[i], 2 * backing.sizes[i - 1]) << "block " << i;
  }
  // Six blocks for this many bytes: the number of backing calls grows with the log of the bytes.
  EXPECT_GT(bytes, backing.sizes[0] * 30);
  quire_arena_release(&arena);
  EXPECT_EQ(backing.frees, 6u);
}

TEST(Arena, RequestLargerThanTheNextBlockGetsABlockOfItsOwn) {
  Backing backing;
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, &backing.allocator);
  void *small = take(arena, 16);
  ASSERT_EQ(backing.sizes.size(), 1u);
  const size_t first_block = backing.sizes[0];

  const size_t big = 10 * first_block;
  take(arena, big, 0x11);
  ASSERT_EQ(backing.sizes.size(), 2u);
  EXPECT_GE(backing.sizes[1], big);

  // The block in use before the big request still serves small ones, and growth resumes at the
  // size it had reached.
  void *next = take(arena, 16);
  EXPECT_EQ(static_cast<unsigned char *>(next), static_cast<unsigned char *>(small) + 16);
  EXPECT_EQ(backing.sizes.size(), 2u);
  while (backing.sizes.size() < 3)
    take(arena, 512);
  EXPECT_EQ(backing.sizes[2], 2 * first_block);
  quire_arena_release(&arena);
}

size_t largest_live(const Backing &backing) {
  size_t largest = 0;
  for (const auto &[block, size] : backing.live)
    largest = std::max(largest, size);
  return largest;
}

TEST(Arena, ResetRewindsToTheCallersBlockAndKeepsOnlyTheLargestGrownBlock) {
  Backing backing;
  alignas(16) unsigned char stack[512];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  for (int round = 0; round < 3; ++round) {
    void *first = take(arena, 24);
    EXPECT_EQ(first, stack) << "round " << round;
    for (int i = 0; i < 100; ++i)
      take(arena, 64);
    take(arena, 100000);  // a block of its own
    if (round == 0) {
      EXPECT_GE(backing.live.size(), 3u);  // later rounds may fit the kept block
    }
    const size_t largest = largest_live(backing);
    quire_arena_reset(&arena);
    ASSERT_EQ(backing.live.size(), 1u) << "round " << round;
    EXPECT_EQ(backing.live.begin()->second, largest) << "round " << round;
  }
  // The caller's block comes first again, then the kept block, without the backing allocator.
  const size_t attempts = backing.attempts;
  EXPECT_EQ(take(arena, 496), stack);
  const auto *kept = static_cast<const unsigned char *>(backing.live.begin()->first);
  void *next = take(arena, 50000);
  EXPECT_TRUE(inside(next, 50000, kept, backing.live.begin()->second));
  EXPECT_EQ(backing.attempts, attempts);
  quire_arena_release(&arena);
  EXPECT_TRUE(backing.live.empty());
}

// A decode loop: the same amount of memory in every round between resets. After the first rounds
// no round asks the backing allocator for anything, and the memory held stays within a small
// multiple of what a round uses. Each round fills its allocations and checks them at the end, so
// that overlapping allocations (or a block handed out twice) show.
TEST(Arena, RepeatedRoundsSettleIntoOneKeptBlock) {
  struct Case {
    const char *what;
    size_t request;
    size_t count;
  };
  const Case cases[] = {
      {"small requests", 200, 3000}, {"requests of their own", 300000, 6}, {"mixed", 5000, 300}};
  for (const Case &c : cases) {
    Backing backing;
    quire_arena arena;
    quire_arena_init(&arena, nullptr, 0, &backing.allocator);
    std::vector<size_t> obtained;
    size_t round_bytes = 0;
    for (int round = 0; round < 6; ++round) {
      const size_t before = backing.attempts;
      std::vector<unsigned char *> taken;
      round_bytes = 0;
      for (size_t i = 0; i < c.count; ++i) {
        const size_t size = c.request + (c.what[0] == 'm' && i % 7 == 0 ? 100000 : 0);
        round_bytes += size;
        taken.push_back(
            static_cast<unsigned char *>(take(arena, size, static_cast<unsigned char>(i))));
        ASSERT_NE(taken.back(), nullptr);
      }
      for (size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i][c.request - 1], static_cast<unsigned char>(i)) << c.what << " " << i;
      obtained.push_back(backing.attempts - before);
      quire_arena_reset(&arena);
      EXPECT_EQ(backing.live.size(), 1u) << c.what << " round " << round;
    }
    for (size_t round = 2; round < obtained.size(); ++round)
      EXPECT_EQ(obtained[round], 0u) << c.what << " round " << round;
    EXPECT_LE(largest_live(backing), 4 * round_bytes) << c.what;
    quire_arena_release(&arena);
    EXPECT_TRUE(backing.live.empty()) << c.what;
  }
}

TEST(Arena, ABlockSizedForAWholeRoundFallsBackToOrdinaryGrowthWhenRefused) {
  Backing backing;
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, &backing.allocator);
  // Three blocks of their own, untouched (the heap need not back them with pages).
  const size_t big = size_t{40} << 20;
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(quire_arena_alloc(&arena, big), nullptr);
  quire_arena_reset(&arena);
  // The next round would get a block for all 120 MB; a backing allocator that grants at most 64 MB
  // still serves it.
  backing.largest_granted = size_t{64} << 20;
  EXPECT_NE(quire_arena_alloc(&arena, big), nullptr);  // the kept block
  const size_t refused = backing.attempts;
  EXPECT_NE(quire_arena_alloc(&arena, big), nullptr);
  EXPECT_EQ(backing.attempts, refused + 2);
  EXPECT_EQ(backing.sizes.back(), backing.largest_granted);
  quire_arena_release(&arena);
}

TEST(Arena, ReleaseReturnsEveryBlockAndLetsGoOfTheCallersBlock) {
  Backing backing;
  alignas(16) unsigned char stack[512];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  for (int i = 0; i < 300; ++i)
    take(arena, static_cast<size_t>(i));
  take(arena, 1 << 20);
  const size_t blocks = backing.sizes.size();
  EXPECT_GE(blocks, 4u);
  quire_arena_release(&arena);
  EXPECT_EQ(backing.frees, blocks);
  EXPECT_TRUE(backing.live.empty());

  // Still usable, but no longer from the caller's block.
  void *p = take(arena, 8);
  EXPECT_FALSE(inside(p, 8, stack, sizeof stack));
  EXPECT_EQ(backing.sizes.size(), blocks + 1);
  quire_arena_release(&arena);
  quire_arena_release(&arena);  // twice is harmless
  EXPECT_EQ(backing.frees, blocks + 1);
}

TEST(Arena, BackingFailureGivesNullAndLeavesTheArenaUsable) {
  Backing backing;
  alignas(16) unsigned char stack[128];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  void *before = take(arena, 32);
  backing.failing = true;
  EXPECT_EQ(quire_arena_alloc(&arena, 1000), nullptr);     // needs a grown block
  EXPECT_EQ(quire_arena_alloc(&arena, 1000000), nullptr);  // needs a block of its own
  void *after = take(arena, 32);                           // the caller's block still serves
  EXPECT_EQ(static_cast<unsigned char *>(after), static_cast<unsigned char *>(before) + 32);
  EXPECT_EQ(backing.attempts, 2u);

  backing.failing = false;
  take(arena, 1000);
  EXPECT_EQ(backing.sizes.size(), 1u);
  quire_arena_release(&arena);
  EXPECT_EQ(backing.frees, 1u);
}

TEST(Arena, SizesThatCannotBeRepresentedFailWithoutAskingTheBackingAllocator) {
  Backing backing;
  alignas(16) unsigned char stack[128];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, &backing.allocator);
  // A block holds a header of three words and up to twice the alignment of slack besides the
  // request.
  const size_t largest_unrepresentable =
      SIZE_MAX - 3 * sizeof(void *) - 2 * (QUIRE_ARENA_ALIGNMENT - 1) + 1;
  for (size_t size :
       {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX - 15, SIZE_MAX - 16, largest_unrepresentable}) {
    EXPECT_EQ(quire_arena_alloc(&arena, size), nullptr) << size;
  }
  EXPECT_EQ(backing.attempts, 0u);
  // Representable but more than any heap holds: the backing allocator says no.
  EXPECT_EQ(quire_arena_alloc(&arena, SIZE_MAX / 2), nullptr);
  EXPECT_EQ(backing.attempts, 1u);
  EXPECT_EQ(take(arena, 128), stack);  // the whole block is still free
  quire_arena_release(&arena);
}

}  // namespace

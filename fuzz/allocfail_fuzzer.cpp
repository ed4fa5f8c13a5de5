// SPDX-License-Identifier: MIT
// Allocation failure at a point the input chooses. Input: a root byte (schema_roots.h), two bytes
// that pick the allocation, then the message. The decode runs once to count its allocations, then
// again with the picked one failing: the second run must return null and every block it obtained,
// exactly once. When the top bit of the pick is set, every allocation from the picked one on
// fails, as when memory runs out for good. The same pick then fails a block of an arena's backing
// allocator under a decode into the arena.
#include <cstdint>

#include "fuzz_checks.h"
#include "schema_roots.h"

namespace {

// Fails the k-th allocation and, when `for_good`, every one after it.
class FailingAllocator {
 public:
  FailingAllocator(size_t k, bool for_good) : k_(k), for_good_(for_good) {}
  const quire_allocator *get() { return &allocator_; }
  bool balanced() const { return counter_.balanced(); }

 private:
  static void *alloc(void *context, size_t size) {
    auto &self = *static_cast<FailingAllocator *>(context);
    ++self.calls_;
    if (self.calls_ == self.k_ || (self.for_good_ && self.calls_ > self.k_)) return nullptr;
    const quire_allocator *inner = self.counter_.get();
    return inner->alloc(inner->context, size);
  }
  static void release(void *context, void *block) {
    auto &self = *static_cast<FailingAllocator *>(context);
    const quire_allocator *inner = self.counter_.get();
    inner->free(inner->context, block);
  }

  quire::testing::CountingAllocator counter_;
  size_t k_;
  bool for_good_;
  size_t calls_ = 0;
  quire_allocator allocator_{alloc, release, this};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using quire::fuzzing::fail;
  if (size < 3) return 0;
  const size_t pick = static_cast<size_t>(data[1]) << 8 | data[2];
  const uint8_t root_byte = data[0];
  const quire_message_descriptor *root =
      quire::fuzzing::kRoots[root_byte % quire::fuzzing::kAllocFailRootCount].descriptor;
  const uint8_t *message_bytes = data + 3;
  const size_t len = size - 3;

  size_t calls;
  {
    quire::testing::CountingAllocator allocator;
    quire_message *message = quire_message_unpack(root, allocator.get(), len, message_bytes);
    if (message == nullptr) {
      if (!allocator.balanced()) fail("allocfail", "a failed decode kept or double-freed blocks");
      return 0;
    }
    quire_message_free_unpacked(message, allocator.get());
    if (!allocator.balanced())
      fail("allocfail", "freeing a decoded tree kept or double-freed blocks");
    calls = allocator.calls();
  }

  FailingAllocator allocator(1 + (pick & 0x7FFF) % calls, (pick & 0x8000) != 0);
  if (quire_message_unpack(root, allocator.get(), len, message_bytes) != nullptr)
    fail("allocfail", "a decode succeeded although an allocation failed");
  if (!allocator.balanced()) fail("allocfail", "an allocation failure kept or double-freed blocks");

  // Into quire's arena over a small block, grown through a backing allocator that fails the same
  // way: the decode may succeed (it needs far fewer blocks), but a failure must leave the arena as
  // it was, every block obtained during the call returned.
  {
    FailingAllocator backing(1 + (pick & 0x7FFF) % 4, (pick & 0x8000) != 0);
    alignas(16) unsigned char first[256];
    quire_arena arena;
    quire_arena_init(&arena, first, sizeof first, backing.get());
    quire_arena_alloc(&arena, 1000);
    const quire_arena before = arena;
    const quire_allocator in_arena = quire_arena_allocator(&arena);
    if (quire_message_unpack(root, &in_arena, len, message_bytes) == nullptr &&
        (arena.cursor != before.cursor || arena.limit != before.limit ||
         arena.grown_blocks != before.grown_blocks ||
         arena.next_grow_size != before.next_grow_size))
      fail("allocfail", "a failed decode into an arena changed the arena");
    quire_arena_release(&arena);
    if (!backing.balanced()) fail("allocfail", "an arena kept or double-freed blocks");
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// Trees as deep as a decode can make them (QUIRE_MAX_NESTING_DEPTH levels below the top message):
// every recursive operation (unpack, merge, size, pack, pack_to_buffer, check, free) runs on a
// thread whose stack is painted beforehand, so the test both proves that the operation fits and
// measures how much stack it used. Run with --gtest_also_run_disabled_tests to print the bytes
// per level that docs/security.md states.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/init.h"
#include "counting_allocator.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::Rich;
using quire::testing::RichTypes;

constexpr size_t kStackBytes = 2 << 20;
constexpr uint8_t kPaint = 0xA5;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// An -O0 build (Debug) keeps every local in its own slot: frames grow about 2.5 times.
#if defined(__OPTIMIZE__)
constexpr bool kOptimized = true;
#else
constexpr bool kOptimized = false;
#endif

// Runs `work` on a thread with a painted stack of kStackBytes and returns the bytes it touched.
size_t stack_used(const std::function<void()> &work) {
  void *stack = std::aligned_alloc(4096, kStackBytes);
  std::memset(stack, kPaint, kStackBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStackBytes);
  pthread_t thread;
  auto run = [](void *argument) -> void * {
    (*static_cast<const std::function<void()> *>(argument))();
    return nullptr;
  };
  const std::function<void()> *argument = &work;
  EXPECT_EQ(
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()> *>(argument)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  const uint8_t *bytes = static_cast<const uint8_t *>(stack);
  size_t untouched = 0;
  while (untouched < kStackBytes && bytes[untouched] == kPaint)
    ++untouched;
  std::free(stack);
  return kStackBytes - untouched;
}

void put_varint(std::vector<uint8_t> &out, size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// A Rich nested `levels` deep through child (17). With `twice`, every level holds child twice,
// the first occurrence empty, so every level merges on the way down.
std::vector<uint8_t> chain(size_t levels, bool twice) {
  std::vector<uint8_t> inner;
  for (size_t i = 0; i < levels; ++i) {
    std::vector<uint8_t> outer;
    if (twice) outer.insert(outer.end(), {0x8A, 0x01, 0x00});
    outer.insert(outer.end(), {0x8A, 0x01});
    put_varint(outer, inner.size());
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = std::move(outer);
  }
  return inner;
}

// A hand-built chain of `levels` children below the top, every block from `allocator`.
Rich *built_chain(CountingAllocator &allocator, size_t levels) {
  Rich *top = nullptr;
  for (size_t i = 0; i <= levels; ++i) {
    auto *message = static_cast<Rich *>(allocator.copy(nullptr, sizeof(Rich)));
    quire::detail::message_init_any(RichTypes::rich, message);
    message->child = top;
    message->has_a = 1;
    message->a = static_cast<int32_t>(i);
    top = message;
  }
  return top;
}

// One decoded chain at the limit, and what each operation uses on it.
struct Measured {
  size_t unpack, unpack_merging, size, pack, pack_to_buffer, check, free, free_built;
};

Measured measure(size_t levels) {
  Measured out{};
  CountingAllocator allocator;
  const std::vector<uint8_t> input = chain(levels, false);
  const std::vector<uint8_t> merging = chain(levels, true);
  quire_message *message = nullptr;
  out.unpack = stack_used([&] {
    message = quire_message_unpack(&RichTypes::rich, allocator.get(), input.size(), input.data());
  });
  EXPECT_NE(message, nullptr);
  quire_message *merged = nullptr;
  out.unpack_merging = stack_used([&] {
    merged =
        quire_message_unpack(&RichTypes::rich, allocator.get(), merging.size(), merging.data());
  });
  EXPECT_NE(merged, nullptr);
  quire_message_free_unpacked(merged, allocator.get());

  size_t size = 0;
  out.size = stack_used([&] { size = quire_message_get_packed_size(message); });
  EXPECT_EQ(size, input.size());
  std::vector<uint8_t> packed(size);
  out.pack = stack_used([&] { quire_message_pack(message, packed.data()); });
  EXPECT_EQ(packed, input);
  uint8_t initial[16];
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  out.pack_to_buffer = stack_used([&] { quire_message_pack_to_buffer(message, &sink.base); });
  EXPECT_EQ(sink.len, input.size());
  if (sink.owns_data) std::free(sink.data);
  quire_boolean ok = 0;
  out.check = stack_used([&] { ok = quire_message_check(message); });
  EXPECT_EQ(ok, 1);
  out.free = stack_used([&] { quire_message_free_unpacked(message, allocator.get()); });

  Rich *built = built_chain(allocator, levels);
  out.free_built = stack_used([&] { quire_message_free_unpacked(&built->base, allocator.get()); });
  EXPECT_TRUE(allocator.balanced());
  return out;
}

TEST(DeepTree, DecodedAndBuiltTreesAtTheNestingLimitFitASmallStack) {
  const Measured at_limit = measure(QUIRE_MAX_NESTING_DEPTH);
  // The measured figures (gcc 12 -O2: about 61 KiB to decode at the limit, at most 35 KiB for
  // every walk of the tree) with room to spare; sanitizers grow every frame several times.
  const size_t scale = (kSanitized ? 6 : 1) * (kOptimized ? 1 : 3);
  EXPECT_LT(at_limit.unpack, scale * 64 * 1024);
  EXPECT_LT(at_limit.unpack_merging, scale * 64 * 1024);
  // A decode keeps at most 576 bytes per level, merging or not: 128 KiB thread stacks hold one at
  // the limit. An -O0 build needs up to three times as much, as quire.h says.
  if (!kSanitized) {
    const Measured low = measure(20);
    const size_t levels = QUIRE_MAX_NESTING_DEPTH - 20;
    const size_t per_level = kOptimized ? 576 : 3 * 576;
    EXPECT_LE((at_limit.unpack - low.unpack) / levels, per_level);
    EXPECT_LE((at_limit.unpack_merging - low.unpack_merging) / levels, per_level);
  }
  for (size_t used : {at_limit.size, at_limit.pack, at_limit.pack_to_buffer, at_limit.check,
                      at_limit.free, at_limit.free_built})
    EXPECT_LT(used, scale * 64 * 1024);
}

TEST(DeepTree, OneLevelBeyondTheLimitFailsWithEverythingReleased) {
  for (bool twice : {false, true}) {
    const std::vector<uint8_t> input = chain(QUIRE_MAX_NESTING_DEPTH + 1, twice);
    CountingAllocator allocator;
    EXPECT_EQ(quire_message_unpack(&RichTypes::rich, allocator.get(), input.size(), input.data()),
              nullptr);
    EXPECT_TRUE(allocator.balanced());
    quire_status status;
    EXPECT_EQ(quire_message_unpack_ex(&RichTypes::rich, allocator.get(), input.size(), input.data(),
                                      nullptr, &status),
              nullptr);
    EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH) << status.message;
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(DeepTree, DISABLED_PrintStackPerLevel) {
  const Measured low = measure(20);
  const Measured high = measure(QUIRE_MAX_NESTING_DEPTH);
  const double levels = QUIRE_MAX_NESTING_DEPTH - 20;
  auto row = [&](const char *name, size_t at_low, size_t at_high) {
    std::printf("%-16s %8zu bytes at %d levels, %6.0f bytes per level\n", name, at_high,
                QUIRE_MAX_NESTING_DEPTH, (static_cast<double>(at_high) - at_low) / levels);
  };
  row("unpack", low.unpack, high.unpack);
  row("unpack+merge", low.unpack_merging, high.unpack_merging);
  row("get_packed_size", low.size, high.size);
  row("pack", low.pack, high.pack);
  row("pack_to_buffer", low.pack_to_buffer, high.pack_to_buffer);
  row("check", low.check, high.check);
  row("free (decoded)", low.free, high.free);
  row("free (built)", low.free_built, high.free_built);
}

}  // namespace

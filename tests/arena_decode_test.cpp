// SPDX-License-Identifier: MIT
// Decoding into an arena: a small decode fits a stack block and touches no heap, and a failed
// decode (malformed input or a backing allocator that runs dry part-way) leaves the arena usable
// with every grown block given back on release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counting_allocator.h"
#include "decode_support.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::hex;
using quire::testing::Rich;
using quire::testing::RichTypes;

// a = 150, c = {1, 2} packed, s = "abc".
const char kSmall[] = "08 96 01 1a 02 01 02 22 03 61 62 63";

TEST(ArenaDecode, SmallDecodeStaysInTheStackBlock) {
  CountingAllocator backing;
  alignas(16) unsigned char stack[2048];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, backing.get());
  const quire_allocator allocator = quire_arena_allocator(&arena);
  const auto bytes = hex(kSmall);
  for (int round = 0; round < 3; ++round) {
    auto *rich = reinterpret_cast<Rich *>(
        quire_message_unpack(&RichTypes::rich, &allocator, bytes.size(), bytes.data()));
    ASSERT_NE(rich, nullptr);
    EXPECT_EQ(rich->a, 150);
    EXPECT_STREQ(rich->s, "abc");
    quire_message_free_unpacked(&rich->base, &allocator);
    quire_arena_reset(&arena);
  }
  EXPECT_EQ(backing.calls(), 0u);
  quire_arena_release(&arena);
}

// `count` occurrences of the repeated string field 13, ten letters each, as hex.
std::string hex_text_of_strings(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "6a 0a 61 61 61 61 61 61 61 61 61 61 ";
  return text;
}

// Decodes `bytes` into an arena over a small stack block, with the backing allocator's k-th call
// (counted from the start of that decode) failing; returns how many backing calls it made.
size_t decode_with_failure(const std::vector<uint8_t> &bytes, size_t k) {
  const auto malformed = hex("0a 05 61");
  const auto good = hex(kSmall);
  CountingAllocator backing;
  alignas(16) unsigned char stack[256];
  quire_arena arena;
  quire_arena_init(&arena, stack, sizeof stack, backing.get());
  const quire_allocator allocator = quire_arena_allocator(&arena);
  EXPECT_EQ(quire_message_unpack(&RichTypes::rich, &allocator, malformed.size(), malformed.data()),
            nullptr);
  const size_t before = backing.calls();
  if (k != 0) backing.fail_at(before + k);
  quire_message *big =
      quire_message_unpack(&RichTypes::rich, &allocator, bytes.size(), bytes.data());
  const size_t calls = backing.calls() - before;
  if (k != 0) {
    EXPECT_EQ(big, nullptr) << k;
  }
  if (big != nullptr) quire_message_free_unpacked(big, &allocator);
  backing.fail_at(0);
  quire_arena_reset(&arena);
  auto *rich = reinterpret_cast<Rich *>(
      quire_message_unpack(&RichTypes::rich, &allocator, good.size(), good.data()));
  EXPECT_NE(rich, nullptr) << k;
  if (rich != nullptr) {
    EXPECT_EQ(rich->a, 150);
  }
  quire_arena_release(&arena);
  EXPECT_TRUE(backing.balanced()) << k;
  return calls;
}

TEST(ArenaDecode, FailedDecodesLeaveTheArenaUsable) {
  // Enough texts that the decode outgrows the caller's block and grows several times.
  const auto bytes = hex(hex_text_of_strings(200));
  const size_t calls = decode_with_failure(bytes, 0);
  ASSERT_GE(calls, 2u);
  for (size_t k = 1; k <= calls; ++k)
    decode_with_failure(bytes, k);
}

}  // namespace

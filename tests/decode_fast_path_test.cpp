// SPDX-License-Identifier: MIT
// The decoder's fast paths against the behaviour they must keep: the forward field search against
// the range lookup, and scalars stored during the scan against storing them in input order during
// assembly (same values, same allocations, also when the input is rejected).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode/scan.h"
#include "decode_support.h"
#include "rich_messages.h"

namespace {

using quire::detail::cached_field_by_number;
using quire::detail::field_by_number;
using quire::testing::CountingAllocator;
using quire::testing::decode;
using quire::testing::hex;
using quire::testing::Req;
using quire::testing::Rich;
using quire::testing::RichTypes;

TEST(FieldCache, FindsWhatTheRangeLookupFindsFromEveryCachedPosition) {
  for (const quire_message_descriptor *descriptor : {&RichTypes::rich, &RichTypes::req}) {
    for (uint32_t position = 0; position < descriptor->field_count; ++position) {
      for (uint32_t number = 0; number < 1100; ++number) {
        const quire_field_descriptor *cached = &descriptor->fields[position];
        const quire_field_descriptor *found = cached_field_by_number(*descriptor, cached, number);
        ASSERT_EQ(found, field_by_number(*descriptor, number))
            << "position " << position << ", number " << number;
        // A hit becomes the cache; a miss leaves it alone.
        EXPECT_EQ(cached, found != nullptr ? found : &descriptor->fields[position]);
      }
    }
  }
}

TEST(FieldCache, AnEmptyTypeFindsNothing) {
  static const quire_int_range ranges[1] = {{0, 0}};
  quire_message_descriptor empty = RichTypes::req;
  empty.field_count = 0;
  empty.range_count = 0;
  empty.number_ranges = ranges;
  const quire_field_descriptor *cached = nullptr;
  EXPECT_EQ(cached_field_by_number(empty, cached, 1), nullptr);
  EXPECT_EQ(cached, nullptr);
}

struct ScalarRow {
  const char *why;
  const char *bytes;
  int32_t a;
  bool has_a;
  int64_t b;
  uint32_t f32;
  quire_boolean flag;
  const char *s;  // null: no text
};

// Scalars placed by the scan interleaved with values placed by assembly.
TEST(ScanPlacement, GivesTheValuesOfInputOrder) {
  const ScalarRow rows[] = {
      {"last occurrence wins across a text", "08 01 22 01 61 08 05", 5, true, 0, 0, 0, "a"},
      {"sint64 and fixed32 around a text", "10 03 22 00 4D 78 56 34 12", 0, false, -2, 0x12345678,
       0, ""},
      {"bool from every wire type, the last counts", "58 01 5D 00 00 00 00", 0, false, 0, 0, 0,
       nullptr},
      {"bool from a length-delimited value", "5A 01 00", 0, false, 0, 0, 1, nullptr},
      {"two-byte tag of an unknown field between scalars", "08 07 F8 07 01 08 09", 9, true, 0, 0, 0,
       nullptr},
  };
  for (const ScalarRow &row : rows) {
    SCOPED_TRACE(row.why);
    CountingAllocator allocator;
    Rich *m = decode<Rich>(RichTypes::rich, allocator, hex(row.bytes));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->a, row.a);
    EXPECT_EQ(m->has_a != 0, row.has_a);
    EXPECT_EQ(m->b, row.b);
    EXPECT_EQ(m->f32, row.f32);
    EXPECT_EQ(m->flag, row.flag);
    if (row.s != nullptr) {
      ASSERT_NE(m->s, nullptr);
      EXPECT_STREQ(m->s, row.s);
    }
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// A oneof's scalar member is never placed early: the member that occurs last still wins.
TEST(ScanPlacement, LeavesOneofMembersToAssembly) {
  CountingAllocator allocator;
  Rich *m = decode<Rich>(RichTypes::rich, allocator, hex("32 01 61 28 05"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->choice_case, 5u);
  EXPECT_EQ(m->choice.x, 5);
  quire_message_free_unpacked(&m->base, allocator.get());
  // The text of member 6 was allocated and released during the decode.
  EXPECT_EQ(allocator.allocations(), 2u);
  EXPECT_TRUE(allocator.balanced());
}

// A scalar with the wrong wire type fails where assembly reaches it, after the blocks that come
// before it in the input were allocated: the same allocations as a decoder that places everything
// during assembly.
TEST(ScanPlacement, AMistypedScalarFailsInAssemblyWithTheSameAllocations) {
  struct Row {
    const char *why;
    const char *bytes;
    size_t allocations;  // struct, then what assembly allocates before the failure
  };
  const Row rows[] = {
      {"int32 with wire type 5 after a text", "22 01 61 0D 00 00 00 00", 2},
      {"fixed32 with wire type 0 after a text", "22 01 61 48 01", 2},
      {"int32 with wire type 5 before a text", "0D 00 00 00 00 22 01 61", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.why);
    CountingAllocator allocator;
    EXPECT_EQ(quire::testing::unpack(RichTypes::rich, allocator, hex(row.bytes)), nullptr);
    EXPECT_EQ(allocator.allocations(), row.allocations);
    EXPECT_TRUE(allocator.balanced());
  }
}

// Placed occurrences still take their entries: 65 occurrences need the second slab.
TEST(ScanPlacement, SlabsGrowWithEveryOccurrence) {
  for (size_t occurrences : {64u, 65u}) {
    std::vector<uint8_t> input;
    for (size_t i = 0; i < occurrences; ++i) {
      input.push_back(0x08);
      input.push_back(static_cast<uint8_t>(i & 0x7F));
    }
    CountingAllocator allocator;
    Rich *m = decode<Rich>(RichTypes::rich, allocator, input);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->a, static_cast<int32_t>((occurrences - 1) & 0x7F));
    EXPECT_EQ(allocator.allocations(), occurrences == 64 ? 1u : 2u);
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// Required scalars are placed too, and still count as seen.
TEST(ScanPlacement, RequiredScalarsAreSeen) {
  CountingAllocator allocator;
  Req *m = decode<Req>(RichTypes::req, allocator, hex("08 2A 12 01 61"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, 42);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(quire::testing::unpack(RichTypes::req, allocator, hex("08 2A")), nullptr);
  EXPECT_TRUE(allocator.balanced());
}

}  // namespace

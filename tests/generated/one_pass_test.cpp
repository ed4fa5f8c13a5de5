// SPDX-License-Identifier: MIT
// Decodes into quire's arena, where the one-pass decoder goes first, against the general decoder
// alone (the same bytes through copies of the descriptors without extras, into an arena set up the
// same way): the same tree and the same status (code, offset, text) on random trees of every
// schema, mutated inputs, every nesting limit that cuts in, and a backing allocator that runs out
// after each number of blocks in turn; and a failed decode leaves the arena exactly as it was,
// blocks obtained during the call returned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "decode/one_pass.h"
#include "decode_paths.h"
#include "decode_support.h"
#include "generated_roots.h"
#include "random_tree.h"

namespace {

using quire::testing::ArenaState;
using quire::testing::BoundedBacking;
using quire::testing::GeneralDescriptors;
using quire_test::Random;

// Whether the one-pass decoder alone takes the input.
bool one_pass_takes(const quire_message_descriptor *d, const std::string &bytes,
                    uint32_t max_depth = QUIRE_MAX_NESTING_DEPTH) {
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, nullptr);
  const bool taken = quire::detail::unpack_one_pass(*d, arena, bytes.size(),
                                                    reinterpret_cast<const uint8_t *>(bytes.data()),
                                                    max_depth) != nullptr;
  quire_arena_release(&arena);
  return taken;
}

std::string difference(const quire_message_descriptor *d, GeneralDescriptors &general,
                       const std::string &bytes, uint32_t max_depth = 0, size_t blocks = SIZE_MAX) {
  return quire::testing::arena_paths_difference(
      d, general, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), max_depth, blocks);
}

class OnePass : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(OnePass, DecodesAsTheGeneralPathDoes) {
  const quire_message_descriptor *d = GetParam();
  Random random(0x0e9a55u ^ std::hash<std::string>{}(d->name));
  GeneralDescriptors general;
  int taken = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string bytes = quire_test::random_input(d, random);
    SCOPED_TRACE(std::string(d->name) + " input " + std::to_string(i));
    taken += one_pass_takes(d, bytes);
    ASSERT_EQ(difference(d, general, bytes), "");
    for (uint32_t depth = 1; depth <= 4; ++depth)
      ASSERT_EQ(difference(d, general, bytes, depth), "") << "nesting limit " << depth;
    for (size_t blocks = 0; blocks <= 3; ++blocks)
      ASSERT_EQ(difference(d, general, bytes, 0, blocks), "") << blocks << " blocks";
    for (int m = 0; m < 4; ++m) {
      std::string mutated = bytes;
      quire_test::mutate_input(mutated, random);
      ASSERT_EQ(difference(d, general, mutated), "");
      ASSERT_EQ(difference(d, general, mutated, 0, 1), "");
    }
  }
  // The common case must be the one pass's: a dispatch that hands everything on would pass the
  // comparisons above and be slow.
  // (qt.p2.Numbers spreads its numbers past any dispatch table on purpose.)
  RecordProperty("one_pass_taken", taken);
  if (d != &qt__p2__Numbers_descriptor) {
    EXPECT_GT(taken, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, OnePass, testing::ValuesIn(quire_test::tree_roots()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           std::string name = info.param->c_name;
                           for (char &c : name) {
                             if (c == '_') c = 'x';
                           }
                           return name;
                         });

// Inputs a random tree does not write, on types whose fields span every handler.
TEST(OnePassCases, HandPickedInputsDecodeAsTheGeneralPathDoes) {
  GeneralDescriptors general;
  const struct {
    const quire_message_descriptor *type;
    std::string bytes;
    bool one_pass;  // whether the one pass takes it
  } cases[] = {
      // n16 (packed int32) as a run, as single elements, and an empty run.
      {&qt__p2__Numbers_descriptor,
       std::string("\x82\x01\x03\x01\x80\x01\x80\x01\x05\x82\x01\x00", 12), true},
      // A run cut inside an element; a wire type the field cannot have.
      {&qt__p2__Numbers_descriptor, std::string("\x82\x01\x02\x01\x80", 5), false},
      {&qt__p2__Numbers_descriptor, std::string("\x0d\x01\x00\x00\x00", 5), false},
      // A tag of two bytes for a small number, and field 0 in two bytes.
      {&qt__p2__Numbers_descriptor, std::string("\x88\x00\x05", 3), true},
      {&qt__p2__Numbers_descriptor, std::string("\x80\x00\x05", 3), false},
      // Ten-byte varints, one with bits beyond the 64th; eleven bytes.
      {&qt__p2__Numbers_descriptor, std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 11),
       true},
      {&qt__p2__Numbers_descriptor,
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), false},
      // Unknown fields and numbers past the dispatch.
      {&qt__p2__Numbers_descriptor, std::string("\x10\x05", 2), false},
      {&qt__p2__Numbers_descriptor, std::string("\x85\x80\x80\x01\x01\x00\x00\x00", 8), false},
      // A message met twice merges.
      {&qt__p2__Numbers_descriptor,
       std::string("\xfa\xff\xff\x7f\x02\x08\x01\xfa\xff\xff\x7f\x02\x08\x02", 14), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(one_pass_takes(c.type, c.bytes), c.one_pass);
    EXPECT_EQ(difference(c.type, general, c.bytes), "");
    for (size_t blocks = 0; blocks <= 2; ++blocks)
      EXPECT_EQ(difference(c.type, general, c.bytes, 0, blocks), "") << blocks << " blocks";
  }
}

// Groups decode in the one pass up to their matching end tag; anything else about them is the
// general path's. Grouped: before = 1, Single = 2 { a = 3, text = 4, required must = 5, Deep = 6
// { x = 7, Deeper = 8 { blob = 9 } } }, Many = 11 { id = 12, packed values = 13, Leaf leaf = 14 },
// Far = 300 { flag = 1 }, oneof member Picked = 16. Outer: Grouped grouped = 1, Item = 2 { Grouped
// inner = 3 }.
TEST(OnePassCases, GroupsDecodeAsTheGeneralPathDoes) {
  GeneralDescriptors general;
  const auto *grouped = &qt__p2__groups__Grouped_descriptor;
  const auto *outer = &qt__p2__groups__Outer_descriptor;
  const struct {
    const quire_message_descriptor *type;
    std::string hex;
    bool one_pass;
    uint32_t max_depth = 0;
  } cases[] = {
      {grouped, "0801 13 1805 2203616263 2802 14 a00102", true},
      // Groups in a group, a repeated one twice (the second empty), a message inside.
      {grouped, "13 2802 33 3d01000000 43 4a0161 44 43 44 34 5202 0807 14", true},
      {grouped, "5b 6001 6a020102 72020807 5c 5b 5c 5b 5c", true},
      // A group's end tag with the number of a group around it, inside a nested message: the
      // inner message's own length ends it.
      {outer, "13 1a04 13 2802 14 2001 14 13 14", true},
      // Each level of a group counts against the nesting limit as a message does.
      {grouped, "13 2802 33 43 44 34 14", true, 3},
      {grouped, "13 2802 33 43 44 34 14", false, 2},
      // A required field missing inside the group.
      {grouped, "13 1801 14", false},
      // A singular group met twice merges.
      {grouped, "13 2802 14 13 2804 14", false},
      // Another group's end tag, a stray end tag, one inside a group, no end tag.
      {grouped, "13 2802 5c", false},
      {grouped, "14", false},
      {grouped, "13 2802 34 14", false},
      {grouped, "13 2802", false},
      {grouped, "5b 6001", false},
      // The group ends with the message that holds it; its end tag follows outside.
      {outer, "0a03 13 2802 14", false},
      // An unknown group; a group field met as a length-delimited field, a message field as a
      // group; a group past the dispatch.
      {grouped, "2b 0801 2c", false},
      {grouped, "1202 2802", false},
      {grouped, "7b 7c", false},
      {grouped, "e312 0801 e412", false},
      // A group in a oneof, whose end tag has a number past its own type's dispatch; the oneof
      // switched to its other member.
      {grouped, "8301 89010000000000000000 8401", true},
      {grouped, "8301 8401 92010161", false},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> input = quire::testing::hex(c.hex);
    const std::string bytes(input.begin(), input.end());
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(
        one_pass_takes(c.type, bytes, c.max_depth != 0 ? c.max_depth : QUIRE_MAX_NESTING_DEPTH),
        c.one_pass);
    EXPECT_EQ(difference(c.type, general, bytes, c.max_depth), "");
    for (size_t blocks = 0; blocks <= 2; ++blocks)
      EXPECT_EQ(difference(c.type, general, bytes, c.max_depth, blocks), "") << blocks << " blocks";
  }
}

// Oneof members take the one pass, the same member met again too (its last value wins), but not a
// switch to another member or a message member met twice (a merge). Oneofs: before = 1, oneof value
// { f_int32 = 2, f_sint32 = 3, ..., f_string = 16, f_message = 18 }, oneof second { s_string = 20,
// s_self = 21 }.
TEST(OnePassCases, OneofsDecodeAsTheGeneralPathDoes) {
  GeneralDescriptors general;
  const auto *oneofs = &qt__p2__Oneofs_descriptor;
  const struct {
    std::string hex;
    bool one_pass;
  } cases[] = {
      {"0801 1005 a2010161", true},
      {"1005 1007", true},
      {"82010161 82010162", true},
      {"9201020801 a2010161", true},
      // A member of the oneof inside a member of the other.
      {"aa0104 1805 1005", false},
      {"aa0102 1805 1003", true},
      {"1005 1802", false},
      {"1805 1005", false},
      {"920100 920100", false},
      {"a2010161 aa0100", false},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> input = quire::testing::hex(c.hex);
    const std::string bytes(input.begin(), input.end());
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(one_pass_takes(oneofs, bytes), c.one_pass);
    EXPECT_EQ(difference(oneofs, general, bytes), "");
    for (size_t blocks = 0; blocks <= 2; ++blocks)
      EXPECT_EQ(difference(oneofs, general, bytes, 0, blocks), "") << blocks << " blocks";
  }
}

// A reset arena's spare block taken into use by a decode that then fails is the spare again.
TEST(OnePassArena, RollbackRestoresTheSpareBlock) {
  BoundedBacking backing(SIZE_MAX);
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, backing.get());
  quire_arena_alloc(&arena, 100);
  quire_arena_reset(&arena);
  ASSERT_EQ(backing.live(), 1u);
  const ArenaState before = quire::testing::state_of(arena, backing);
  const quire_allocator allocator = quire_arena_allocator(&arena);
  // n1 = 1, then a truncated text.
  const std::string bytes("\x08\x01\x7a\x05\x61", 5);
  quire_status status;
  EXPECT_EQ(
      quire_message_unpack_ex(&qt__p2__Numbers_descriptor, &allocator, bytes.size(),
                              reinterpret_cast<const uint8_t *>(bytes.data()), nullptr, &status),
      nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_TRUNCATED);
  EXPECT_TRUE(quire::testing::state_of(arena, backing) == before);
  // The spare still serves the next decode without a new block.
  EXPECT_NE(quire_message_unpack(&qt__p2__Numbers_descriptor, &allocator, 2,
                                 reinterpret_cast<const uint8_t *>("\x08\x01")),
            nullptr);
  EXPECT_EQ(backing.live(), 1u);
  quire_arena_release(&arena);
  EXPECT_EQ(backing.live(), 0u);
}

}  // namespace

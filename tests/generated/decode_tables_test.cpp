// SPDX-License-Identifier: MIT
// The decoder driven by the generated decode tables against the general decoder: the same bytes
// decoded through the generated descriptors and through copies without extras must give the same
// tree, status and allocator calls (decode_paths.h), on encoded random trees of every schema, on
// mutated inputs, under tight nesting limits, and with every single allocation failing. The tables
// themselves must say what the descriptor says, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/groups.h"
#include "core/speed.h"
#include "core/tables.h"
#include "decode_paths.h"
#include "generated_roots.h"
#include "qt/p2/groups.quire.h"
#include "random_tree.h"

namespace {

using quire::testing::decode_paths_difference;
using quire::testing::GeneralDescriptors;
using quire_test::Random;

std::vector<const quire_message_descriptor *> roots() {
  return quire_test::tree_roots();
}

// Every generated type reachable from the roots, the plugin protocol's and the group schema's
// included.
std::vector<const quire_message_descriptor *> every_type() {
  std::set<const quire_message_descriptor *> seen;
  std::vector<const quire_message_descriptor *> stack = quire_test::all_roots();
  stack.push_back(&qt__p2__groups__Outer_descriptor);
  while (!stack.empty()) {
    const quire_message_descriptor *d = stack.back();
    stack.pop_back();
    if (!seen.insert(d).second) continue;
    for (uint32_t i = 0; i < d->field_count; ++i) {
      if (d->fields[i].type == QUIRE_TYPE_MESSAGE)
        stack.push_back(
            static_cast<const quire_message_descriptor *>(d->fields[i].type_descriptor));
    }
  }
  return {seen.begin(), seen.end()};
}

uint8_t expected_op(const quire_field_descriptor &f) {
  const bool delimited =
      f.type == QUIRE_TYPE_STRING || f.type == QUIRE_TYPE_BYTES || f.type == QUIRE_TYPE_MESSAGE;
  if (f.label == QUIRE_LABEL_REPEATED)
    return delimited ? QUIRE_DECODE_REPEATED : QUIRE_DECODE_REPEATED_PACKABLE;
  if (delimited || (f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0) return QUIRE_DECODE_RECORD;
  switch (f.type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_ENUM:
      return QUIRE_DECODE_VARINT32;
    case QUIRE_TYPE_SINT32:
      return QUIRE_DECODE_ZIGZAG32;
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_UINT64:
      return QUIRE_DECODE_VARINT64;
    case QUIRE_TYPE_SINT64:
      return QUIRE_DECODE_ZIGZAG64;
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_FLOAT:
      return QUIRE_DECODE_FIXED32;
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_FIXED64:
    case QUIRE_TYPE_DOUBLE:
      return QUIRE_DECODE_FIXED64;
    default:
      return QUIRE_DECODE_BOOL;
  }
}

TEST(DecodeTables, SayWhatTheDescriptorSays) {
  for (const quire_message_descriptor *d : every_type()) {
    SCOPED_TRACE(d->name);
    const quire_decode_table *table = quire::detail::fast_decode(*d);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->fields[0].op, QUIRE_DECODE_RECORD);
    EXPECT_EQ(table->fields[0].flags, 0);
    std::vector<uint16_t> steps;
    for (uint32_t i = 0; i < d->field_count; ++i) {
      const quire_field_descriptor &f = d->fields[i];
      SCOPED_TRACE(f.name);
      const quire_decode_field &t = table->fields[1 + i];
      EXPECT_EQ(t.offset, f.offset);
      EXPECT_EQ(t.op, expected_op(f));
      EXPECT_EQ(t.type, f.type);
      EXPECT_EQ(t.flags, f.label == QUIRE_LABEL_REQUIRED ? QUIRE_DECODE_FLAG_REQUIRED : 0);
      if (t.op >= QUIRE_DECODE_VARINT32) {
        // The has-flag the general scan sets on a stored scalar, and the wire type it stores.
        EXPECT_EQ(t.presence_offset, f.label != QUIRE_LABEL_REQUIRED ? f.presence_offset : 0u);
        if (t.op != QUIRE_DECODE_BOOL) {
          EXPECT_EQ(t.wire_type, quire::detail::wire_type_of(f.type));
        }
      } else if (t.op != QUIRE_DECODE_RECORD) {
        EXPECT_EQ(t.presence_offset, f.presence_offset);
      }
      // A group is recorded like a message; the start-group wire type says which it is.
      if (f.type == QUIRE_TYPE_MESSAGE) {
        EXPECT_EQ(t.wire_type, quire::detail::is_group_field(*d, i) ? 3 : 2);
      }
      if (f.label == QUIRE_LABEL_REPEATED ||
          (f.label == QUIRE_LABEL_REQUIRED && f.default_value == nullptr))
        steps.push_back(static_cast<uint16_t>(i));
    }
    EXPECT_EQ(std::vector<uint16_t>(table->steps, table->steps + table->step_count), steps);
    for (uint32_t n = 0; n < table->number_limit; ++n) {
      uint32_t expected = 0;
      for (uint32_t i = 0; i < d->field_count; ++i)
        if (d->fields[i].number == n) expected = i + 1;
      EXPECT_EQ(table->by_number[n], expected) << "number " << n;
    }
  }
}

// The one-pass dispatch against the descriptor: every field it takes at its number, with the
// member, presence word (a oneof member's case word), tag and required bit the general decoder
// would use; numbers without a field are left to the general path, but for the end tag of a type
// read as a group.
TEST(DecodeTables, DispatchSaysWhatTheDescriptorSays) {
  for (const quire_message_descriptor *d : every_type()) {
    SCOPED_TRACE(d->name);
    const quire_decode_table *table = quire::detail::fast_decode(*d);
    ASSERT_NE(table, nullptr);
    const quire_decode_dispatch *dispatch = quire::detail::fast_dispatch(*table);
    ASSERT_NE(dispatch, nullptr);
    ASSERT_GE(table->dispatch_limit, 16u);
    uint64_t required_bits = 0;
    for (uint32_t n = 0; n < table->dispatch_limit; ++n) {
      const quire_decode_dispatch &e = dispatch[n];
      const quire_field_descriptor *f = nullptr;
      for (uint32_t i = 0; i < d->field_count; ++i)
        if (d->fields[i].number == n) f = &d->fields[i];
      if (f == nullptr) {
        if (e.kind == QUIRE_DISPATCH_END_GROUP) {
          EXPECT_EQ(e.tag, n << 3 | 4);
          continue;
        }
        EXPECT_EQ(e.kind, QUIRE_DISPATCH_NONE) << "number " << n;
        continue;
      }
      SCOPED_TRACE(f->name);
      ASSERT_NE(e.kind, QUIRE_DISPATCH_NONE);
      EXPECT_EQ(&d->fields[e.position], f);
      EXPECT_EQ(e.offset, f->offset);
      const bool repeated = f->label == QUIRE_LABEL_REPEATED;
      const bool group = quire::detail::is_group_field(*d, *f);
      const uint32_t wire = group ? 3
                            : repeated && (f->flags & QUIRE_FIELD_FLAG_PACKED) != 0
                                ? 2
                                : quire::detail::wire_type_of(f->type);
      const bool oneof = (f->flags & QUIRE_FIELD_FLAG_ONEOF) != 0;
      EXPECT_EQ(e.tag & ~(QUIRE_DISPATCH_TAG_REQUIRED | QUIRE_DISPATCH_TAG_ONEOF), n << 3 | wire);
      EXPECT_EQ((e.tag & QUIRE_DISPATCH_TAG_REQUIRED) != 0, e.required != 0);
      EXPECT_EQ((e.tag & QUIRE_DISPATCH_TAG_ONEOF) != 0, oneof);
      EXPECT_EQ((e.kind & QUIRE_DISPATCH_REPEATED) != 0, repeated);
      EXPECT_EQ(
          (e.kind & ~(QUIRE_DISPATCH_REPEATED | QUIRE_DISPATCH_PRESENT)) == QUIRE_DISPATCH_GROUP,
          group);
      if (oneof) {
        EXPECT_EQ(e.kind & QUIRE_DISPATCH_PRESENT, 0);
        EXPECT_EQ(e.presence_offset, f->presence_offset);
      } else if (repeated || (e.kind & QUIRE_DISPATCH_PRESENT) != 0) {
        EXPECT_EQ(e.presence_offset, f->presence_offset);
      } else {
        // No presence word, or one the general decoder leaves alone (a required scalar's).
        EXPECT_TRUE(f->presence_offset == 0 ||
                    (f->label == QUIRE_LABEL_REQUIRED && f->type != QUIRE_TYPE_MESSAGE));
      }
      const bool counted = f->label == QUIRE_LABEL_REQUIRED && f->default_value == nullptr;
      EXPECT_EQ(e.required != 0, counted);
      if (e.required != 0) required_bits |= uint64_t{1} << (e.required - 1);
    }
    EXPECT_EQ(required_bits & ~table->required_mask, 0u);
  }
}

std::string difference(const quire_message_descriptor *d, GeneralDescriptors &general,
                       const std::string &bytes, uint32_t max_depth = 0, size_t fail_at = 0,
                       size_t *allocations = nullptr) {
  return decode_paths_difference(d, general, reinterpret_cast<const uint8_t *>(bytes.data()),
                                 bytes.size(), max_depth, fail_at, allocations);
}

class DecodePaths : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(DecodePaths, RandomAndMutatedInputsDecodeAsTheGeneralPathDoes) {
  const quire_message_descriptor *d = GetParam();
  Random random(0xdec0de00u ^ std::hash<std::string>{}(d->name));
  GeneralDescriptors general;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = quire_test::random_input(d, random);
    SCOPED_TRACE(std::string(d->name) + " input " + std::to_string(i));
    ASSERT_EQ(difference(d, general, bytes), "");
    // The nesting limit cuts in at the same level with the same report.
    ASSERT_EQ(difference(d, general, bytes, 1 + static_cast<uint32_t>(random() % 3)), "");
    for (int m = 0; m < 4; ++m) {
      std::string mutated = bytes;
      quire_test::mutate_input(mutated, random);
      ASSERT_EQ(difference(d, general, mutated), "");
    }
  }
}

TEST_P(DecodePaths, EachAllocationFailingFailsAlikeAndReleasesEverything) {
  const quire_message_descriptor *d = GetParam();
  Random random(0xa110c000u ^ std::hash<std::string>{}(d->name));
  GeneralDescriptors general;
  for (int i = 0; i < 25; ++i) {
    std::string bytes = quire_test::random_input(d, random);
    if (i % 2 == 1) quire_test::mutate_input(bytes, random);
    SCOPED_TRACE(std::string(d->name) + " input " + std::to_string(i));
    size_t allocations = 0;
    ASSERT_EQ(difference(d, general, bytes, 0, 0, &allocations), "");
    for (size_t k = 1; k <= allocations; ++k)
      ASSERT_EQ(difference(d, general, bytes, 0, k), "") << "allocation " << k << " failing";
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, DecodePaths, testing::ValuesIn(roots()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           std::string name = info.param->c_name;
                           for (char &c : name) {
                             if (c == '_') c = 'x';
                           }
                           return name;
                         });

// Inputs a random tree never encodes, on the type whose numbers span every tag width (most of them
// beyond the direct index).
std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

TEST(DecodePathsCases, HandPickedInputsDecodeAsTheGeneralPathDoes) {
  GeneralDescriptors general;
  const struct {
    const quire_message_descriptor *type;
    std::string bytes;
  } cases[] = {
      // n1 (int32) with wire types 1, 2, 5: left to assembly, which refuses them.
      {&qt__p2__Numbers_descriptor, std::string("\x09\x01\x02\x03\x04\x05\x06\x07\x08", 9)},
      {&qt__p2__Numbers_descriptor, std::string("\x0a\x01\x00", 3)},
      {&qt__p2__Numbers_descriptor, std::string("\x0d\x01\x00\x00\x00", 5)},
      // n2047 (sint64) and n262144 (fixed32), found through the run table; n262144 as a varint.
      {&qt__p2__Numbers_descriptor,
       std::string("\xf8\x7f\x03\x85\x80\x80\x01\x01\x00\x00\x00", 11)},
      {&qt__p2__Numbers_descriptor, std::string("\x80\x80\x80\x01\x01", 5)},
      // n16 (packed int32): a run, single elements, a run cut inside an element.
      {&qt__p2__Numbers_descriptor, std::string("\x82\x01\x03\x01\x80\x01\x80\x01\x05", 9)},
      {&qt__p2__Numbers_descriptor, std::string("\x82\x01\x02\x01\x80", 5)},
      // Unknown numbers below and above the index, of every wire type.
      {&qt__p2__Numbers_descriptor, std::string("\x10\x05\x19\x01\x02\x03\x04\x05\x06\x07\x08"
                                                "\x22\x00\xa5\x06\x01\x02\x03\x04",
                                                19)},
      // n33554431 (Numbers) twice: merged; then itself nested.
      {&qt__p2__Numbers_descriptor, std::string("\xfa\xff\xff\x7f\x02\x08\x01\xfa\xff\xff\x7f\x02"
                                                "\x08\x02",
                                                14)},
      // Truncated and overlong varints, a length past the end.
      {&qt__p2__Numbers_descriptor, std::string("\x08\x80\x80", 3)},
      {&qt__p2__Numbers_descriptor,
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
      {&qt__p2__Numbers_descriptor, std::string("\x7a\x05\x61", 3)},
      // Stored scalars under a two-byte tag (n2047) with values of one, two and three bytes, cut
      // after the tag and inside the value; n1 under a two-byte tag and negative (ten bytes);
      // field 0 in two bytes.
      {&qt__p2__Numbers_descriptor,
       std::string("\xf8\x7f\x03\xf8\x7f\x80\x01\xf8\x7f\x81\x80\x01\x88\x00\x05", 15)},
      {&qt__p2__Numbers_descriptor, std::string("\x08\x01\xf8\x7f", 4)},
      {&qt__p2__Numbers_descriptor, std::string("\x08\x01\xf8\x7f\x80", 5)},
      {&qt__p2__Numbers_descriptor,
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01\x08\x07", 13)},
      {&qt__p2__Numbers_descriptor, std::string("\x08\x01\x80\x00\x05", 5)},
      // Stored scalars past the first two slabs: their entries are taken but never kept.
      {&qt__p2__Numbers_descriptor, repeat("\x08\x01\xf8\x7f\x02", 150)},
      // A nested level of stored scalars only (a ten-byte uint64, read with its extent), which
      // needs no assembly; the same level with an unknown field, which does.
      {&qt__p2__Optional_descriptor,
       std::string("\x8a\x01\x0b\x48\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 14)},
      {&qt__p2__Optional_descriptor, std::string("\x8a\x01\x05\x08\x05\xa0\x06\x01", 8)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(difference(c.type, general, c.bytes), "");
    size_t allocations = 0;
    difference(c.type, general, c.bytes, 0, 0, &allocations);
    for (size_t k = 1; k <= allocations; ++k)
      EXPECT_EQ(difference(c.type, general, c.bytes, 0, k), "") << "allocation " << k;
  }
}

}  // namespace

namespace {

// Tables a decode must not read: too short a speed-tables record for the member, or too short a
// decode table. Reading either would follow the null index.
TEST(DecodeTablesAbsent, ShortRecordsKeepTheGeneralPath) {
  const quire_decode_table poisoned = {static_cast<uint32_t>(sizeof(quire_decode_table)),
                                       UINT32_MAX,
                                       nullptr,
                                       nullptr,
                                       UINT32_MAX,
                                       nullptr,
                                       0,
                                       nullptr,
                                       0};
  const quire_decode_table too_short = {static_cast<uint32_t>(sizeof(uint32_t)),
                                        UINT32_MAX,
                                        nullptr,
                                        nullptr,
                                        UINT32_MAX,
                                        nullptr,
                                        0,
                                        nullptr,
                                        0};
  const quire_message_descriptor &original = qt__p2__Numbers_descriptor;
  quire_speed_tables short_speed = *original.extras->speed;
  short_speed.size = static_cast<uint32_t>(offsetof(quire_speed_tables, decode));
  short_speed.decode = &poisoned;
  quire_speed_tables short_decode = *original.extras->speed;
  short_decode.decode = &too_short;
  // n1 = 5, n15 = "a", n16 = [1, 2]
  const std::string bytes("\x08\x05\x7a\x01\x61\x82\x01\x02\x01\x02", 10);
  GeneralDescriptors general;
  for (const quire_speed_tables *speed : {&short_speed, &short_decode}) {
    const quire_message_extras extras = {static_cast<uint32_t>(sizeof(quire_message_extras)), speed,
                                         original.extras->format, original.extras->group_fields};
    quire_message_descriptor copy = original;
    copy.extras = &extras;
    ASSERT_EQ(quire::detail::fast_decode(copy), nullptr);
    EXPECT_EQ(difference(&copy, general, bytes), "");
    quire_message *m = quire_message_unpack(&copy, nullptr, bytes.size(),
                                            reinterpret_cast<const uint8_t *>(bytes.data()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(reinterpret_cast<qt__p2__Numbers *>(m)->n1, 5);
    quire_message_free_unpacked(m, nullptr);
  }
}

}  // namespace

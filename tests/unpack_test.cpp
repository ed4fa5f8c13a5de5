// The unpack driver: malformed input of every kind, the scan temporaries (slabs and bitmap) as seen
// through the allocator, unknown fields, arrays shared by packed and unpacked occurrences, oneof
// replacement and the nesting limit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fixtures.h"
#include "decode/scan.h"
#include "decode_support.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::decode;
using quire::testing::hex;
using quire::testing::OneField;
using quire::testing::OneFieldType;
using quire::testing::Req;
using quire::testing::Rich;
using quire::testing::RichTypes;

// One row for expect_all_fail: why labels the trace of a failing row, and bytes is spaced hex text
// that hex turns into input.
struct BadInput {
  const char *why;
  const char *bytes;
};

// Every row fails in the scan or assembly pass; the allocator must get every block back.
void expect_all_fail(const quire_message_descriptor &descriptor,
                     std::initializer_list<BadInput> rows) {
  for (const BadInput &row : rows) {
    SCOPED_TRACE(row.why);
    // A fresh allocator for each row, so a block leaked by one row cannot be hidden by the frees
    // of another row.
    CountingAllocator allocator;
    const std::vector<uint8_t> input = hex(row.bytes);
    // The copy lets the last check prove that a failing unpack leaves the caller's bytes as they
    // were, even when it got partway through.
    const std::vector<uint8_t> copy = input;
    EXPECT_EQ(quire::testing::unpack(descriptor, allocator, input), nullptr);
    EXPECT_TRUE(allocator.balanced());
    EXPECT_EQ(input, copy);
  }
}

// These rows fail before any value is stored. For example, 80 00 is a two-byte tag whose value is
// 0, so it names field 0. 0B is field 1 with wire type 3, and F2 03 is 0x1F2, field 62 with wire
// type 2. The length 81 80 80 80 10 is 1 plus 0x10 shifted by 28, which is 2^32 + 1; it must be
// rejected and not cut to 32 bits. In the last row a well-formed trailing field does not rescue a
// six-byte float run, which is not a multiple of four.
TEST(UnpackFailure, MalformedTagsAndExtents) {
  expect_all_fail(
      RichTypes::rich,
      {
          {"first tag byte 00", "00"},
          {"first tag byte 07", "07 01"},
          {"tag byte below 8 after a good field", "08 01 05"},
          {"tag whose fifth byte continues", "80 80 80 80 80 01"},
          {"tag cut short", "88"},
          {"two-byte tag of field 0", "80 00"},
          {"five-byte tag of field 0", "80 80 80 80 00 01"},
          {"wire type 3", "0B 08 01"},
          {"wire type 4", "0C"},
          {"wire type 6", "0E 00"},
          {"wire type 7", "0F 00 00 00 00 00 00 00 00"},
          {"varint missing", "08"},
          {"varint cut short", "08 80"},
          {"varint of 11 bytes", "08 FF FF FF FF FF FF FF FF FF FF 01"},
          {"64-bit value of 7 bytes", "09 01 02 03 04 05 06 07"},
          {"32-bit value of 3 bytes", "0D 01 02 03"},
          {"length prefix missing", "22"},
          {"length prefix cut short", "22 80"},
          {"length prefix of six bytes", "22 80 80 80 80 80 01"},
          {"length 0x80000000", "22 80 80 80 80 08 61"},
          {"length needing more than 32 bits", "22 80 80 80 80 70 61"},
          {"length of 2^32 + 1 must not wrap to 1", "22 81 80 80 80 10 61"},
          {"length beyond the data", "22 05 61 62"},
          {"unknown field with length beyond the data", "F2 03 02 61"},
          {"packed float run of 6 bytes", "B2 01 06 00 00 80 3F 00 00"},
          {"packed float run of 6 bytes, unknown tail ok", "B2 01 06 00 00 80 3F 00 00 28 01"},
      });
}

// In these rows the tags and extents are sound, but the values cannot be stored. In 8A 01 0B,
// field 17 carries 11 bytes: s = "a", one repeated string "b", then field 1 with wire type 5. So
// the child fails while it already owns two blocks, and both must be returned. In the oneof row,
// 32 01 61 sets member 6 to "a", and then 2D brings field 5 with wire type 5.
TEST(UnpackFailure, AssemblyFailures) {
  expect_all_fail(
      RichTypes::rich,
      {
          {"int32 field meets wire type 5", "0D 00 00 00 00"},
          {"fixed32 field meets wire type 0", "48 01"},
          {"string field meets wire type 0", "20 01"},
          {"message field meets wire type 0", "88 01 01"},
          {"repeated string meets wire type 0 after a good element", "6A 01 61 68 01"},
          {"packed int32 run ending inside an element", "1A 02 01 80"},
          {"packed int32 run with an 11-byte element", "1A 0B FF FF FF FF FF FF FF FF FF FF 01"},
          {"nested message malformed", "8A 01 02 00 00"},
          {"nested message fails after owning values", "8A 01 0B 22 01 61 6A 01 62 0D 00 00 00 00"},
          {"required fields of a nested message missing", "F2 01 02 08 01"},
          {"oneof member released, then the new member fails", "32 01 61 2D 00 00 00 00"},
      });
  // Empty input fails because required fields without defaults never occur. Each single-field row
  // still leaves the other required field missing.
  expect_all_fail(RichTypes::req, {
                                      {"no input, required fields without default", ""},
                                      {"required name missing", "08 01"},
                                      {"required id missing", "12 01 61"},
                                  });
}

TEST(UnpackFailure, LabelAboveThree) {
  OneFieldType type(1, 4, QUIRE_TYPE_INT32);
  expect_all_fail(type.descriptor, {{"label 4", "08 01"}});
  CountingAllocator allocator;
  // Field 10 01 is field 2, which this type does not know. So the label-4 descriptor of field 1 is
  // never consulted, and the unpack succeeds where 08 01 failed.
  EXPECT_NE(quire::testing::unpack(type.descriptor, allocator, hex("10 01")), nullptr)
      << "an unknown field of such a type is harmless";
}

// An initialiser that leaves a case word naming no field of the type.
void init_with_stray_case(quire_message *message) {
  // Zeroes everything after the base header, then writes 9 into the word that a oneof field uses
  // as its case.
  std::memset(reinterpret_cast<char *>(message) + sizeof(quire_message), 0,
              sizeof(OneField) - sizeof(quire_message));
  reinterpret_cast<OneField *>(message)->presence = 9;
}

TEST(UnpackFailure, OneofCaseWordNamingNoField) {
  OneFieldType type(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, QUIRE_FIELD_FLAG_ONEOF);
  // This is static so that the captureless lambda below can reach the descriptor; init is a plain
  // function pointer and cannot carry a capture.
  static const quire_message_descriptor *self = &type.descriptor;
  // Fills the base header after the stray-case initialiser, so the only abnormal state left is
  // case word 9.
  type.descriptor.init = [](quire_message *message) {
    init_with_stray_case(message);
    message->descriptor = self;
    message->unknown_field_count = 0;
    message->unknown_fields = nullptr;
  };
  // Field 1 arrives while the case word reads 9, which names no field of this type. The unpack
  // must report failure and still return every block.
  expect_all_fail(type.descriptor, {{"case word 9", "08 01"}});
}

TEST(Unpack, EmptyInputGivesTheInitialisedMessage) {
  CountingAllocator allocator;
  Rich *m = decode<Rich>(RichTypes::rich, allocator, {});
  ASSERT_NE(m, nullptr);
  // There is one allocation, the message itself. The default sd is pointed at rather than copied,
  // as the pointer comparison below shows. i64 holds its default -5 while has_i64 stays 0.
  EXPECT_EQ(allocator.allocations(), 1u);
  EXPECT_EQ(m->base.unknown_fields, nullptr);
  EXPECT_EQ(m->c, nullptr);
  EXPECT_EQ(m->n_c, 0u);
  EXPECT_EQ(m->sd, RichTypes::default_hello);
  EXPECT_EQ(m->i64, -5);
  EXPECT_EQ(m->has_i64, 0);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());

  // A null data pointer with length 0 is never read.
  CountingAllocator other;
  quire_message *empty = quire_message_unpack(&RichTypes::rich, other.get(), 0, nullptr);
  ASSERT_NE(empty, nullptr);
  quire_message_free_unpacked(empty, other.get());
  EXPECT_TRUE(other.balanced());
}

TEST(Unpack, RequiredFieldWithDefaultNeedNotOccur) {
  CountingAllocator allocator;
  // 08 96 01 is id = 0x16 + (1 << 7) = 150, and 12 03 61 62 63 is name "abc". score never occurs,
  // so it keeps its default 2.5 and the required check still passes.
  Req *m = decode<Req>(RichTypes::req, allocator, hex("08 96 01 12 03 61 62 63"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->id, 150);
  EXPECT_STREQ(m->name, "abc");
  EXPECT_EQ(m->score, 2.5);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, UnknownFieldsKeptRawInInputOrder) {
  struct Row {
    const char *bytes;
    std::vector<quire_unknown_field> expected;  // data compared through `expected_data`
    std::vector<const char *> expected_data;
  };
  // Each unknown field keeps its number, its wire type and the raw bytes after its tag, length
  // prefix included. In row one, 32 02 61 62 keeps 02 61 62. In row two, F8 FF FF FF 0F is
  // 0xFFFFFFF8, which is field 536870911 with wire type 0. Row three's tag FD FF FF FF 7F is read
  // wider than 32 bits: 0x7FFFFFFFD shifted right by 3 gives field 0xFFFFFFFF with wire type 5. In
  // the last row, the known 08 07 between two unknowns is stored and left out of the list.
  const Row rows[] = {
      {"28 01 32 02 61 62", {{5, 0, 1, nullptr}, {6, 2, 3, nullptr}}, {"01", "02 61 62"}},
      {"F8 FF FF FF 0F 00", {{536870911, 0, 1, nullptr}}, {"00"}},
      {"FD FF FF FF 7F 01 02 03 04", {{0xFFFFFFFFu, 5, 4, nullptr}}, {"01 02 03 04"}},
      {"32 80 00", {{6, 2, 2, nullptr}}, {"80 00"}},
      {"31 01 02 03 04 05 06 07 08 08 07 28 FF FF FF FF FF FF FF FF FF 01",
       {{6, 1, 8, nullptr}, {5, 0, 10, nullptr}},
       {"01 02 03 04 05 06 07 08", "FF FF FF FF FF FF FF FF FF 01"}},
  };
  // Only field 1 is known, so every other tag in the rows lands in the unknown list.
  OneFieldType type(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    CountingAllocator allocator;
    OneField *m = decode<OneField>(type.descriptor, allocator, hex(row.bytes));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->base.unknown_field_count, row.expected.size());
    for (size_t i = 0; i < row.expected.size(); ++i) {
      const quire_unknown_field &got = m->base.unknown_fields[i];
      EXPECT_EQ(got.tag, row.expected[i].tag);
      EXPECT_EQ(got.wire_type, row.expected[i].wire_type);
      ASSERT_EQ(got.len, row.expected[i].len);
      EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.len), hex(row.expected_data[i]));
    }
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Unpack, ScalarsAndPresence) {
  CountingAllocator allocator;
  OneFieldType optional(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  // 08 07 is field 1 with value 7. For an optional field the decode also sets the presence word to
  // 1.
  OneField *m = decode<OneField>(optional.descriptor, allocator, hex("08 07"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->value.i32, 7);
  EXPECT_EQ(m->presence, 1u);
  quire_message_free_unpacked(&m->base, allocator.get());

  OneFieldType implicit(1, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_INT32);
  m = decode<OneField>(implicit.descriptor, allocator, hex("08 07"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->value.i32, 7);
  EXPECT_EQ(m->presence, 0u) << "an implicit field has no presence word to write";
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, LaterSingularValueReplacesEarlier) {
  CountingAllocator allocator;
  // s (field 4) gets "a" then "b", and a (field 1) gets 1 then 2. The three allocations are the
  // message and the two texts, and the first text goes back as soon as the second replaces it.
  Rich *m = decode<Rich>(RichTypes::rich, allocator, hex("22 01 61 22 01 62 08 01 08 02"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->s, "b");
  EXPECT_EQ(m->a, 2);
  EXPECT_EQ(allocator.allocations(), 3u);
  EXPECT_EQ(allocator.frees(), 1u) << "the first text is released during the decode";
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, DefaultIsOverwrittenNotReleased) {
  CountingAllocator allocator;
  // sd (23) holds the static default "hello"; ob (15) holds the static default bytes.
  Rich *m = decode<Rich>(RichTypes::rich, allocator, hex("BA 01 01 78 7A 01 79"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->sd, "x");
  ASSERT_EQ(m->ob.len, 1u);
  EXPECT_EQ(m->ob.data[0], 'y');
  EXPECT_EQ(m->has_ob, 1);
  // BA 01 01 78 is field 23 with "x", and 7A 01 79 is field 15 with "y". The static defaults are
  // replaced by new blocks and never handed to the allocator.
  EXPECT_EQ(allocator.frees(), 0u);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, RepeatedFieldSharesOneArrayAcrossPackedAndSingleOccurrences) {
  // With or without the packed flag, the repeated field takes single varints and packed runs
  // alike.
  for (uint32_t flags : {0u, static_cast<uint32_t>(QUIRE_FIELD_FLAG_PACKED)}) {
    SCOPED_TRACE(flags);
    OneFieldType type(4, QUIRE_LABEL_REPEATED, QUIRE_TYPE_INT32, flags);
    CountingAllocator allocator;
    // The bytes are 20 01, then the packed run 22 02 03 04, then 20 05, giving 1, 3, 4 and 5.
    OneField *m = decode<OneField>(type.descriptor, allocator, hex("20 01 22 02 03 04 20 05"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 4u);
    const int32_t *elements = static_cast<const int32_t *>(m->value.array);
    EXPECT_EQ(std::vector<int32_t>(elements, elements + 4), (std::vector<int32_t>{1, 3, 4, 5}));
    // The message is followed by exactly one array of four int32s. So the total across all three
    // occurrences is known before the array is allocated, and the array never grows.
    EXPECT_EQ(allocator.sizes(), (std::vector<size_t>{sizeof(OneField), 4 * sizeof(int32_t)}));
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Unpack, EmptyPackedRunsLeaveNoArray) {
  OneFieldType type(4, QUIRE_LABEL_REPEATED, QUIRE_TYPE_INT32, QUIRE_FIELD_FLAG_PACKED);
  CountingAllocator allocator;
  // Two zero-length runs of field 4 add no elements. No array is allocated, and value.array stays
  // null.
  OneField *m = decode<OneField>(type.descriptor, allocator, hex("22 00 22 00"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(m->value.array, nullptr);
  EXPECT_EQ(allocator.allocations(), 1u);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, RepeatedMessageOccurrencesAreNeverMerged) {
  CountingAllocator allocator;
  // Field 18 appears twice. 92 01 02 08 01 gives a child with only a set, and 92 01 02 10 02 gives
  // one with only b set. Each occurrence becomes its own element instead of merging into one
  // child.
  Rich *m = decode<Rich>(RichTypes::rich, allocator, hex("92 01 02 08 01 92 01 02 10 02"));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->n_children, 2u);
  EXPECT_EQ(m->children[0]->a, 1);
  EXPECT_EQ(m->children[0]->has_b, 0);
  EXPECT_EQ(m->children[1]->b, 1);
  EXPECT_EQ(m->children[1]->has_a, 0);
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, OneofHoldsTheLastMemberOnly) {
  struct Row {
    const char *bytes;
    uint32_t selected;
    size_t frees_during_decode;
    int32_t x;
  };
  // Each row gives the bytes, the case the oneof ends on, the blocks freed before the decode
  // returns, and x when case 5 wins. Members are x = 5 (int32), y = 6 (text), z = 7 (bytes) and m
  // = 8 (message).
  const Row rows[] = {
      {"32 01 61 28 05", 5, 1, 5},                 // the text of y is released
      {"28 05 32 01 61", 6, 0, 0},                 // an int32 owns nothing
      {"3A 02 01 02 32 01 61", 6, 1, 0},           // the bytes of z are released
      {"42 02 08 01 28 09", 5, 1, 9},              // the message m is released whole
      {"42 04 22 02 61 62 42 02 08 01", 8, 1, 0},  // m twice: merged, the first released
      {"3A 00 28 05", 5, 0, 5},                    // empty bytes own nothing
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    CountingAllocator allocator;
    Rich *m = decode<Rich>(RichTypes::rich, allocator, hex(row.bytes));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->choice_case, row.selected);
    EXPECT_EQ(allocator.frees(), row.frees_during_decode);
    if (row.selected == 5) {
      EXPECT_EQ(m->choice.x, row.x);
    }
    if (row.selected == 6) {
      EXPECT_STREQ(m->choice.y, "a");
    }
    if (row.selected == 8) {
      EXPECT_EQ(m->choice.m->a, 1);
      if (row.frees_during_decode == 1) {
        EXPECT_STREQ(m->choice.m->s, "ab");
      }
    }
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// n occurrences of an optional int32: one scan entry each.
std::vector<uint8_t> occurrences(size_t n) {
  // Each occurrence is two bytes: tag 08, and i masked to seven bits so the value fits one varint
  // byte. The last value decoded is therefore (n - 1) & 0x7F.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < n; ++i) {
    bytes.push_back(0x08);
    bytes.push_back(static_cast<uint8_t>(i & 0x7F));
  }
  return bytes;
}

TEST(Unpack, ScanSlabsAllocatedOnlyBeyondSixtyFourOccurrences) {
  struct Row {
    size_t occurrences;
    std::vector<size_t> slab_entries;
  };
  // Up to 64 entries need no slab; beyond that, slabs double from 128. So 65 takes one slab of
  // 128, and 192 = 64 + 128 still fits. 193 adds 256, 448 = 64 + 128 + 256 fills them, and 449
  // adds 512.
  const Row rows[] = {{1, {}},           {64, {}},          {65, {128}},           {192, {128}},
                      {193, {128, 256}}, {448, {128, 256}}, {449, {128, 256, 512}}};
  OneFieldType type(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.occurrences);
    for (bool fail_after : {false, true}) {
      CountingAllocator allocator;
      std::vector<uint8_t> bytes = occurrences(row.occurrences);
      // 00 is an invalid tag byte. Placed after every occurrence, it lets the scan take its slabs
      // first, so the sizes match the good case and the balance check shows the slabs are returned
      // on failure too.
      if (fail_after) bytes.push_back(0x00);
      quire_message *m = quire::testing::unpack(type.descriptor, allocator, bytes);
      ASSERT_EQ(m == nullptr, fail_after);
      std::vector<size_t> expected{sizeof(OneField)};
      for (size_t entries : row.slab_entries)
        expected.push_back(entries * sizeof(quire::detail::ScanEntry));
      EXPECT_EQ(allocator.sizes(), expected);
      if (m != nullptr) {
        EXPECT_EQ(allocator.live(), 1u) << "every slab is released before returning";
        EXPECT_EQ(reinterpret_cast<OneField *>(m)->value.i32,
                  static_cast<int32_t>((row.occurrences - 1) & 0x7F));
        quire_message_free_unpacked(m, allocator.get());
      }
      EXPECT_TRUE(allocator.balanced());
    }
  }
}

// Nested levels take their entries from the same chain as their parent, after the parent's, and
// give them back when they are done: a sibling reuses what an earlier sibling needed.
TEST(Unpack, NestedLevelsShareTheScanEntries) {
  // Builds one field 18 occurrence holding n copies of 08 01: tag 92 01, the payload length as a
  // varint, then the payload.
  auto child_with = [](size_t occurrences) {
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < occurrences; ++i) {
      payload.push_back(0x08);
      payload.push_back(0x01);
    }
    std::vector<uint8_t> field = {0x92, 0x01};
    // Writes the length seven bits at a time. 126 bytes for 63 occurrences is the single byte 7E,
    // while 128 bytes for 64 occurrences is 80 01.
    for (size_t n = payload.size();; n >>= 7) {
      field.push_back(static_cast<uint8_t>(n >= 0x80 ? (n & 0x7F) | 0x80 : n));
      if (n < 0x80) break;
    }
    field.insert(field.end(), payload.begin(), payload.end());
    return field;
  };
  struct Row {
    size_t children, occurrences_each;
    size_t slabs;  // allocations besides the messages themselves
  };
  // The top message holds one entry per child; each child adds its occurrences while it decodes.
  const Row rows[] = {{1, 63, 0}, {1, 64, 1}, {3, 40, 0}, {20, 40, 0}, {2, 63, 1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.children << " x " << row.occurrences_each);
    std::vector<uint8_t> input;
    for (size_t i = 0; i < row.children; ++i) {
      const std::vector<uint8_t> one = child_with(row.occurrences_each);
      input.insert(input.end(), one.begin(), one.end());
    }
    CountingAllocator allocator;
    quire_message *m = quire::testing::unpack(RichTypes::rich, allocator, input);
    ASSERT_NE(m, nullptr);
    // The top message, its children array and each child.
    EXPECT_EQ(allocator.allocations(), 2 + row.children + row.slabs);
    quire_message_free_unpacked(m, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// A message of n optional int32 fields numbered 1 to n.
struct WideType {
  std::vector<quire_field_descriptor> fields;
  quire_int_range ranges[2];
  quire_message_descriptor descriptor{};
  explicit WideType(uint32_t n) : fields(n) {
    for (uint32_t i = 0; i < n; ++i) {
      fields[i].name = "f";
      fields[i].number = i + 1;
      // Every field but the last is implicit. The last one is required, so any decode that lacks
      // it must fail.
      fields[i].label = i == n - 1 ? QUIRE_LABEL_REQUIRED : QUIRE_LABEL_IMPLICIT;
      fields[i].type = QUIRE_TYPE_INT32;
      // The fields sit back to back, four bytes each, right after the base header, which matches
      // instance_size.
      fields[i].offset = static_cast<uint32_t>(sizeof(quire_message) + 4 * i);
    }
    ranges[0] = {1, 0};
    ranges[1] = {0, static_cast<int32_t>(n)};
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.instance_size = sizeof(quire_message) + 4 * n;
    descriptor.field_count = n;
    descriptor.fields = fields.data();
    descriptor.range_count = 1;
    descriptor.number_ranges = ranges;
  }
};

std::vector<uint8_t> tag_for(uint32_t number) {
  std::vector<uint8_t> bytes;
  // The low three bits hold wire type 0. For example, 129 << 3 = 1032 is written 88 08. The
  // numbers used here stay far below 2^29, above which the shift would drop bits.
  uint32_t v = number << 3;
  while (v >= 0x80) {
    bytes.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TEST(Unpack, RequiredBitmapAllocatedOnlyBeyond128Fields) {
  for (uint32_t n : {1u, 128u, 129u, 200u}) {
    SCOPED_TRACE(n);
    WideType type(n);
    std::vector<uint8_t> bytes = tag_for(n);  // the last field is required
    // 05 is the value of the required last field, so this decode succeeds.
    bytes.push_back(0x05);
    CountingAllocator allocator;
    quire_message *m = quire::testing::unpack(type.descriptor, allocator, bytes);
    ASSERT_NE(m, nullptr);
    std::vector<size_t> expected{type.descriptor.instance_size};
    // The bitmap takes one bit per field, rounded up to whole bytes: 129 fields need 17 bytes and
    // 200 need 25. Up to 128 fields, no bitmap allocation appears.
    if (n > 128) expected.push_back((n + 7) / 8);
    EXPECT_EQ(allocator.sizes(), expected);
    EXPECT_EQ(allocator.live(), 1u);
    quire_message_free_unpacked(m, allocator.get());

    // Missing the required field: the bitmap is released on failure too.
    EXPECT_EQ(quire::testing::unpack(type.descriptor, allocator, {}), nullptr);
    EXPECT_TRUE(allocator.balanced());
  }
}

// `levels` nested Rich messages below a top Rich, linked through child (17).
std::vector<uint8_t> nested_children(size_t levels) {
  // Builds from the inside out. Each pass wraps everything built so far as field 17 (8A 01) with
  // its length, so one level is 8A 01 00 and two levels are 8A 01 03 8A 01 00.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < levels; ++i) {
    std::vector<uint8_t> outer = {0x8A, 0x01};
    size_t len = bytes.size();
    while (len >= 0x80) {
      outer.push_back(static_cast<uint8_t>(len | 0x80));
      len >>= 7;
    }
    outer.push_back(static_cast<uint8_t>(len));
    outer.insert(outer.end(), bytes.begin(), bytes.end());
    bytes = std::move(outer);
  }
  return bytes;
}

TEST(Unpack, NestingLimitCountsLevelsBelowTheTopMessage) {
  // Pins the limit that the level counts below are written for.
  static_assert(QUIRE_MAX_NESTING_DEPTH == 100);
  {
    CountingAllocator allocator;
    Rich *m = decode<Rich>(RichTypes::rich, allocator, nested_children(QUIRE_MAX_NESTING_DEPTH));
    ASSERT_NE(m, nullptr);
    size_t depth = 0;
    // Counts the child links below the top message; exactly 100 levels are accepted.
    for (const Rich *r = m; r->child != nullptr; r = r->child)
      ++depth;
    EXPECT_EQ(depth, 100u);
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
  // One level past the limit fails, and so does 5000, with every block returned either way.
  for (size_t levels : {size_t{101}, size_t{5000}}) {
    SCOPED_TRACE(levels);
    CountingAllocator allocator;
    EXPECT_EQ(quire::testing::unpack(RichTypes::rich, allocator, nested_children(levels)), nullptr);
    EXPECT_TRUE(allocator.balanced());
  }
  // Levels through oneof members and repeated fields count alike.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 101; ++i) {
    // Even passes wrap as field 18 (92 01, a repeated child) and odd passes as field 8 (42, a
    // oneof member). 101 mixed levels must fail just like 101 plain ones.
    std::vector<uint8_t> outer = {static_cast<uint8_t>(i % 2 ? 0x42 : 0x92)};
    if (i % 2 == 0) outer.push_back(0x01);
    size_t len = deep.size();
    while (len >= 0x80) {
      outer.push_back(static_cast<uint8_t>(len | 0x80));
      len >>= 7;
    }
    outer.push_back(static_cast<uint8_t>(len));
    outer.insert(outer.end(), deep.begin(), deep.end());
    deep = std::move(outer);
  }
  CountingAllocator allocator;
  EXPECT_EQ(quire::testing::unpack(RichTypes::rich, allocator, deep), nullptr);
  EXPECT_TRUE(allocator.balanced());
}

TEST(Unpack, NullAllocatorUsesTheDefault) {
  const std::vector<uint8_t> bytes = hex("22 03 61 62 63 1A 02 01 02");
  // A null allocator selects the default, and the same null goes to free. 22 03 61 62 63 sets s =
  // "abc", and 1A 02 01 02 is a packed run of field 3.
  quire_message *m = quire_message_unpack(&RichTypes::rich, nullptr, bytes.size(), bytes.data());
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(reinterpret_cast<Rich *>(m)->s, "abc");
  quire_message_free_unpacked(m, nullptr);
}

}  // namespace

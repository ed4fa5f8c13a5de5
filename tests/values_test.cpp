// SPDX-License-Identifier: MIT
// Value decoders and packed runs: each row is the bytes after the tag of field 1, decoded into a
// one-field message of the given type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tables.h"
#include "core_fixtures.h"
#include "decode/values.h"
#include "decode_support.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::decode;
using quire::testing::hex;
using quire::testing::OneField;
using quire::testing::OneFieldType;

TEST(VarintReaders, LowBitsAndTruncation) {
  struct Row {
    const char *bytes;
    uint32_t as32;
    uint64_t as64;
  };
  // Both readers keep the low bits. 80 80 80 80 10 is 1 << 32, which the 64-bit reader keeps and
  // the 32-bit reader truncates to 0. In 80 … 80 02, the lowest bit of the tenth byte is 0, so the
  // value is 0.
  const Row rows[] = {
      {"00", 0, 0},
      {"7F", 127, 127},
      {"96 01", 150, 150},
      {"FF FF FF FF 0F", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"80 80 80 80 10", 0, uint64_t{1} << 32},
      {"FF FF FF FF FF FF FF FF FF 01", 0xFFFFFFFFu, ~uint64_t{0}},
      // Of a tenth byte only its lowest bit counts.
      {"FF FF FF FF FF FF FF FF FF 7F", 0xFFFFFFFFu, ~uint64_t{0}},
      {"80 80 80 80 80 80 80 80 80 02", 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    const std::vector<uint8_t> bytes = hex(row.bytes);
    // varint_extent returns the byte count of one complete varint, so each row's whole input must
    // be exactly one varint.
    EXPECT_EQ(quire::detail::varint_extent(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(quire::detail::read_varint32(bytes.data(), bytes.size()), row.as32);
    EXPECT_EQ(quire::detail::read_varint64(bytes.data(), bytes.size()), row.as64);
  }
  // The inline one-byte path agrees with the general readers.
  for (uint8_t b = 0; b < 0x80; ++b) {
    // b stays below 0x80, so every input here is a finished one-byte varint.
    EXPECT_EQ(quire::detail::read_varint32(&b, 1), quire::detail::read_varint32_slow(&b, 1));
    EXPECT_EQ(quire::detail::read_varint64(&b, 1), quire::detail::read_varint64_slow(&b, 1));
  }
  const std::vector<uint8_t> eleven = hex("FF FF FF FF FF FF FF FF FF FF 01");
  // An extent of 0 marks failure. Eleven bytes are too many, three bytes that all continue end
  // unfinished, and zero bytes hold no varint at all.
  EXPECT_EQ(quire::detail::varint_extent(eleven.data(), eleven.size()), 0u);
  EXPECT_EQ(quire::detail::varint_extent(eleven.data(), 3), 0u);
  EXPECT_EQ(quire::detail::varint_extent(eleven.data(), 0), 0u);
}

struct ScalarRow {
  uint32_t type;
  const char *after_tag;  // wire type in the first byte's low bits, e.g. "08 96 01"
  uint64_t bits;          // expected member bits (4-byte members compare the low half)
};

// Each row is decoded as field 1 of an optional one-field type. The check compares 32 or 64 bits
// according to element_size, so the upper half of a 4-byte member is never read.
void expect_scalars(std::initializer_list<ScalarRow> rows) {
  for (const ScalarRow &row : rows) {
    SCOPED_TRACE(std::string(row.after_tag) + " type " + std::to_string(row.type));
    OneFieldType type(1, QUIRE_LABEL_OPTIONAL, row.type);
    CountingAllocator allocator;
    OneField *m = decode<OneField>(type.descriptor, allocator, hex(row.after_tag));
    ASSERT_NE(m, nullptr);
    if (quire::detail::element_size(row.type) == 4) {
      EXPECT_EQ(m->value.u32, static_cast<uint32_t>(row.bits));
    } else {
      EXPECT_EQ(m->value.u64, row.bits);
    }
    EXPECT_EQ(allocator.allocations(), 1u) << "scalars allocate nothing";
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// int32 -1 arrives as a ten-byte varint and keeps its low 32 bits, 0xFFFFFFFF, while uint32
// truncates 1 << 32 to 0. sint32 zigzag maps 1 to -1, 2 to 1, 0xFFFFFFFE to 2147483647 and
// 0xFFFFFFFF to 0x80000000. sint64 maps 3 to -2.
TEST(ValueDecoder, Integers) {
  expect_scalars({
      {QUIRE_TYPE_INT32, "08 FF FF FF FF FF FF FF FF FF 01", 0xFFFFFFFFu},  // -1
      {QUIRE_TYPE_INT32, "08 96 01", 150},
      {QUIRE_TYPE_UINT32, "08 FF FF FF FF 0F", 0xFFFFFFFFu},
      {QUIRE_TYPE_UINT32, "08 80 80 80 80 10", 0},
      {QUIRE_TYPE_ENUM, "08 FE FF FF FF FF FF FF FF FF 01", 0xFFFFFFFEu},
      {QUIRE_TYPE_SINT32, "08 01", 0xFFFFFFFFu},
      {QUIRE_TYPE_SINT32, "08 02", 1},
      {QUIRE_TYPE_SINT32, "08 FE FF FF FF 0F", 2147483647},
      {QUIRE_TYPE_SINT32, "08 FF FF FF FF 0F", 0x80000000u},
      {QUIRE_TYPE_INT64, "08 FF FF FF FF FF FF FF FF FF 01", ~uint64_t{0}},
      {QUIRE_TYPE_UINT64, "08 FF FF FF FF FF FF FF FF FF 7F", ~uint64_t{0}},
      {QUIRE_TYPE_SINT64, "08 03", static_cast<uint64_t>(int64_t{-2})},
      {QUIRE_TYPE_SINT64, "08 FE FF FF FF FF FF FF FF FF 01", 0x7FFFFFFFFFFFFFFFu},
  });
}

TEST(ValueDecoder, FixedWidth) {
  // Fixed-width values are little-endian: 78 56 34 12 stores 0x12345678, and 00 00 80 3F stores
  // the float bits 0x3F800000.
  expect_scalars({
      {QUIRE_TYPE_FLOAT, "0D 00 00 80 3F", 0x3F800000u},
      {QUIRE_TYPE_FIXED32, "0D 78 56 34 12", 0x12345678u},
      {QUIRE_TYPE_SFIXED32, "0D FE FF FF FF", 0xFFFFFFFEu},
      {QUIRE_TYPE_DOUBLE, "09 00 00 00 00 00 00 F0 3F", 0x3FF0000000000000u},
      {QUIRE_TYPE_FIXED64, "09 08 07 06 05 04 03 02 01", 0x0102030405060708u},
      {QUIRE_TYPE_SFIXED64, "09 FF FF FF FF FF FF FF FF", ~uint64_t{0}},
  });
}

TEST(ValueDecoder, BoolTakesAnyWireTypeAndStoresZeroOrOne) {
  // Any nonzero varint stores 1, while 80 00, a two-byte zero, stores 0. For the other wire types
  // the rows fix the results. As a 32-bit value, 80 80 80 80 stores 0 and 00 00 01 00 stores 1. A
  // length-delimited value stores 1 for a single zero byte and 0 when empty.
  expect_scalars({
      {QUIRE_TYPE_BOOL, "08 00", 0},
      {QUIRE_TYPE_BOOL, "08 01", 1},
      {QUIRE_TYPE_BOOL, "08 02", 1},
      {QUIRE_TYPE_BOOL, "08 80 01", 1},
      {QUIRE_TYPE_BOOL, "08 80 00", 0},
      {QUIRE_TYPE_BOOL, "0D 00 00 00 00", 0},
      {QUIRE_TYPE_BOOL, "0D 00 00 01 00", 1},
      {QUIRE_TYPE_BOOL, "0D 80 80 80 80", 0},
      {QUIRE_TYPE_BOOL, "09 00 00 00 00 00 00 00 02", 1},
      {QUIRE_TYPE_BOOL, "0A 00", 0},
      {QUIRE_TYPE_BOOL, "0A 01 00", 1},
  });
}

TEST(ValueDecoder, WireTypeMismatchFails) {
  // An optional int32 does not accept a length-delimited value, and 17 is no known type code. The
  // bits column is unused because every row must fail with the allocator balanced.
  const ScalarRow rows[] = {
      {QUIRE_TYPE_FIXED32, "08 01", 0},
      {QUIRE_TYPE_INT32, "0D 01 00 00 00", 0},
      {QUIRE_TYPE_DOUBLE, "0D 01 00 00 00", 0},
      {QUIRE_TYPE_INT64, "09 00 00 00 00 00 00 00 00", 0},
      {QUIRE_TYPE_STRING, "08 01", 0},
      {QUIRE_TYPE_BYTES, "0D 01 00 00 00", 0},
      {QUIRE_TYPE_MESSAGE, "08 01", 0},
      {QUIRE_TYPE_INT32, "0A 01 01", 0},
      {17, "08 01", 0},
  };
  for (const ScalarRow &row : rows) {
    SCOPED_TRACE(row.after_tag);
    OneFieldType type(1, QUIRE_LABEL_OPTIONAL, row.type);
    CountingAllocator allocator;
    EXPECT_EQ(quire::testing::unpack(type.descriptor, allocator, hex(row.after_tag)), nullptr);
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(ValueDecoder, TextsAndBytesAreFreshBlocks) {
  struct Row {
    uint32_t type;
    const char *bytes;
    std::vector<size_t> sizes;  // allocations after the struct
    const char *payload;
  };
  // A string takes a block one byte longer than its payload for the terminating NUL, even when it
  // is empty, including the two-byte zero length 80 00. Bytes take exactly the payload, and
  // nothing at all when empty. 61 00 FF shows that text is copied without any check on its
  // content.
  const Row rows[] = {
      {QUIRE_TYPE_STRING, "0A 03 61 62 63", {4}, "61 62 63"},
      {QUIRE_TYPE_STRING, "0A 00", {1}, ""},
      {QUIRE_TYPE_STRING, "0A 80 00", {1}, ""},
      {QUIRE_TYPE_STRING, "0A 03 61 00 FF", {4}, "61 00 FF"},  // copied as it is
      {QUIRE_TYPE_BYTES, "0A 03 01 00 02", {3}, "01 00 02"},
      {QUIRE_TYPE_BYTES, "0A 00", {}, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    OneFieldType type(1, QUIRE_LABEL_OPTIONAL, row.type);
    CountingAllocator allocator;
    const std::vector<uint8_t> input = hex(row.bytes);
    OneField *m = decode<OneField>(type.descriptor, allocator, input);
    ASSERT_NE(m, nullptr);
    std::vector<size_t> sizes{sizeof(OneField)};
    sizes.insert(sizes.end(), row.sizes.begin(), row.sizes.end());
    EXPECT_EQ(allocator.sizes(), sizes);
    const std::vector<uint8_t> payload = hex(row.payload);
    if (row.type == QUIRE_TYPE_STRING) {
      ASSERT_NE(m->value.s, nullptr);
      EXPECT_EQ(std::string(m->value.s, payload.size()),
                std::string(payload.begin(), payload.end()));
      EXPECT_EQ(m->value.s[payload.size()], '\0');
      // The text must lie outside the input buffer, so it never points into the caller's bytes.
      EXPECT_TRUE(m->value.s < reinterpret_cast<const char *>(input.data()) ||
                  m->value.s >= reinterpret_cast<const char *>(input.data() + input.size()));
    } else {
      ASSERT_EQ(m->value.bytes.len, payload.size());
      if (payload.empty()) {
        // Empty bytes allocate nothing, so data stays null with len 0.
        EXPECT_EQ(m->value.bytes.data, nullptr);
      } else {
        EXPECT_EQ(std::vector<uint8_t>(m->value.bytes.data, m->value.bytes.data + payload.size()),
                  payload);
      }
    }
    // Presence is set even when the payload is empty.
    EXPECT_EQ(m->presence, 1u);
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

struct PackedRow {
  uint32_t type;
  const char *payload;
  size_t count;                    // element count after the decode
  size_t allocated;                // elements the array was sized for
  std::vector<uint64_t> elements;  // bits of each element
};

TEST(PackedRuns, DecodeIntoOneArray) {
  // For bool, 80 01 decodes to one element, yet the array is sized for two. packed_run_count gives
  // 2 for the same bytes below.
  const PackedRow rows[] = {
      {QUIRE_TYPE_INT32, "01 96 01 02", 3, 3, {1, 150, 2}},
      {QUIRE_TYPE_INT32, "FF FF FF FF FF FF FF FF FF 01 05", 2, 2, {0xFFFFFFFFu, 5}},
      {QUIRE_TYPE_SINT32, "01 02 03", 3, 3, {0xFFFFFFFFu, 1, 0xFFFFFFFEu}},
      {QUIRE_TYPE_UINT64, "FF FF FF FF FF FF FF FF FF 01 00", 2, 2, {~uint64_t{0}, 0}},
      {QUIRE_TYPE_SINT64, "03 04", 2, 2, {static_cast<uint64_t>(int64_t{-2}), 2}},
      {QUIRE_TYPE_ENUM, "00 01", 2, 2, {0, 1}},
      {QUIRE_TYPE_BOOL, "00 01 02", 3, 3, {0, 1, 1}},
      {QUIRE_TYPE_BOOL, "80 01", 1, 2, {1}},  // a spare element at the end of the array
      {QUIRE_TYPE_FIXED32, "01 00 00 00 02 00 00 00", 2, 2, {1, 2}},
      {QUIRE_TYPE_FLOAT, "00 00 80 3F", 1, 1, {0x3F800000u}},
      {QUIRE_TYPE_DOUBLE,
       "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40 00 00 00 00 00 00 08 40",
       3,
       3,
       {0x3FF0000000000000u, 0x4000000000000000u, 0x4008000000000000u}},
      {QUIRE_TYPE_SFIXED64, "FF FF FF FF FF FF FF FF", 1, 1, {~uint64_t{0}}},
  };
  for (const PackedRow &row : rows) {
    SCOPED_TRACE(row.payload);
    OneFieldType type(1, QUIRE_LABEL_REPEATED, row.type, QUIRE_FIELD_FLAG_PACKED);
    std::vector<uint8_t> input = hex(row.payload);
    // Prepends tag 0A and a one-byte length; inserting both at the front in this order puts the
    // tag first. Every payload here is under 128 bytes, as a one-byte length requires.
    input.insert(input.begin(), static_cast<uint8_t>(input.size()));
    input.insert(input.begin(), 0x0A);
    CountingAllocator allocator;
    OneField *m = decode<OneField>(type.descriptor, allocator, input);
    ASSERT_NE(m, nullptr);
    const size_t width = quire::detail::element_size(row.type);
    // After the message comes one array, sized for the allocated number of elements at the type's
    // width.
    EXPECT_EQ(allocator.sizes(), (std::vector<size_t>{sizeof(OneField), row.allocated * width}));
    ASSERT_EQ(m->count, row.count);
    for (size_t i = 0; i < row.count; ++i) {
      uint64_t bits = 0;
      // Copies each element's width of bytes into a zeroed 64-bit value, so it can be compared
      // with the row's bits.
      std::memcpy(&bits, static_cast<const char *>(m->value.array) + i * width, width);
      EXPECT_EQ(bits, row.elements[i]) << "element " << i;
    }
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(PackedRuns, Failures) {
  // Fixed runs must be a whole multiple of the width. A varint run may not end inside an element
  // or hold an 11-byte element, and a string cannot be packed.
  const PackedRow rows[] = {
      {QUIRE_TYPE_FIXED32, "01 00 00 00 02 00", 0, 0, {}},               // not a multiple of 4
      {QUIRE_TYPE_DOUBLE, "00 00 00 00", 0, 0, {}},                      // not a multiple of 8
      {QUIRE_TYPE_INT32, "01 80", 0, 0, {}},                             // last element unfinished
      {QUIRE_TYPE_INT64, "FF FF FF FF FF FF FF FF FF FF 01", 0, 0, {}},  // 11-byte element
      {QUIRE_TYPE_STRING, "61", 0, 0, {}},  // the packed flag on a string
  };
  for (const PackedRow &row : rows) {
    SCOPED_TRACE(row.payload);
    OneFieldType type(1, QUIRE_LABEL_REPEATED, row.type, QUIRE_FIELD_FLAG_PACKED);
    std::vector<uint8_t> input = hex(row.payload);
    input.insert(input.begin(), static_cast<uint8_t>(input.size()));
    input.insert(input.begin(), 0x0A);
    CountingAllocator allocator;
    EXPECT_EQ(quire::testing::unpack(type.descriptor, allocator, input), nullptr);
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(PackedRuns, CountOnly) {
  struct Row {
    uint32_t type;
    const char *payload;
    bool ok;
    size_t count;
  };
  // packed_run_count reports success and writes the count through its last argument. The int32
  // counts match the bytes with the top bit clear: 01 96 01 02 has three, and 80 80 has none, with
  // no failure for its unfinished tail. Bool counts both bytes of 80 01. A four-byte fixed64 run
  // fails, a four-byte sfixed32 run gives one, and bytes, message and the unknown code 99 fail.
  const Row rows[] = {
      {QUIRE_TYPE_INT32, "", true, 0},
      {QUIRE_TYPE_INT32, "01 96 01 02", true, 3},
      {QUIRE_TYPE_INT32, "80 80", true, 0},
      {QUIRE_TYPE_BOOL, "80 01", true, 2},
      {QUIRE_TYPE_FIXED64, "", true, 0},
      {QUIRE_TYPE_FIXED64, "00 00 00 00", false, 0},
      {QUIRE_TYPE_SFIXED32, "00 00 00 00", true, 1},
      {QUIRE_TYPE_BYTES, "", false, 0},
      {QUIRE_TYPE_MESSAGE, "", false, 0},
      {99, "", false, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.payload);
    const std::vector<uint8_t> payload = hex(row.payload);
    size_t count = 0;
    EXPECT_EQ(quire::detail::packed_run_count(row.type, payload.data(), payload.size(), count),
              row.ok);
    if (row.ok) {
      EXPECT_EQ(count, row.count);
    }
  }
}

}  // namespace

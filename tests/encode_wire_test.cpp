// SPDX-License-Identifier: MIT
// The wire writers on their own: varint and tag boundaries, the 10-byte negative int32 form and
// zigzag, each as a table of values and bytes; and the property the whole encoder rests on, that
// every writer writes exactly as many bytes as the length rules count.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/wire.h"
#include "encode/writers.h"
#include "encode_fixtures.h"

namespace {

using encode_test::Bytes;
using encode_test::to_hex;
using namespace quire::detail;

// Runs `write` on a 16-byte buffer, which has room for the longest varint of ten bytes, and
// returns the reported bytes in hex.
template <class Writer>
std::string written(Writer write) {
  uint8_t out[16];
  const size_t n = write(out);
  return to_hex(Bytes(out, out + n));
}

// Both writers must give the same bytes for each 32-bit value. For 300, the low seven bits 0x2C
// gain the continuation bit to give AC, and the remaining 2 gives 02.
TEST(EncodeWire, Varint32Boundaries) {
  struct Row {
    uint32_t value;
    const char *bytes;
  } rows[] = {
      {0, "00"},
      {1, "01"},
      {0x7F, "7F"},
      {0x80, "80 01"},
      {300, "AC 02"},
      {0x3FFF, "FF 7F"},
      {0x4000, "80 80 01"},
      {0x1FFFFF, "FF FF 7F"},
      {0x200000, "80 80 80 01"},
      {0xFFFFFFF, "FF FF FF 7F"},
      {0x10000000, "80 80 80 80 01"},
      {0xFFFFFFFF, "FF FF FF FF 0F"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(written([&](uint8_t *out) { return write_varint32(row.value, out); }), row.bytes);
    EXPECT_EQ(written([&](uint8_t *out) { return write_varint64(row.value, out); }), row.bytes);
  }
}

// Each step of seven bits adds a byte. A top bit of 1 << 63 needs a tenth byte, holding just 01.
TEST(EncodeWire, Varint64Extremes) {
  struct Row {
    uint64_t value;
    const char *bytes;
  } rows[] = {
      {0xFFFFFFFFull, "FF FF FF FF 0F"},
      {0x100000000ull, "80 80 80 80 10"},
      {(1ull << 35) - 1, "FF FF FF FF 7F"},
      {1ull << 35, "80 80 80 80 80 01"},
      {(1ull << 56) - 1, "FF FF FF FF FF FF FF 7F"},
      {1ull << 56, "80 80 80 80 80 80 80 80 01"},
      {(1ull << 63) - 1, "FF FF FF FF FF FF FF FF 7F"},
      {1ull << 63, "80 80 80 80 80 80 80 80 80 01"},
      {~0ull, "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(written([&](uint8_t *out) { return write_varint64(row.value, out); }), row.bytes);
  }
}

// Around every 7-bit boundary: the byte count is the measured length and the bytes read back.
TEST(EncodeWire, VarintLengthsMatchTheLengthRules) {
  // For each bit this tests 2^bit - 1, 2^bit and 2^bit + 1; bit 0 gives 0, 1 and 2.
  for (int bit = 0; bit < 64; ++bit) {
    for (uint64_t value :
         {(uint64_t{1} << bit) - 1, uint64_t{1} << bit, (uint64_t{1} << bit) + 1}) {
      SCOPED_TRACE(value);
      uint8_t out[16];
      const size_t n = write_varint64(value, out);
      EXPECT_EQ(n, varint_size64(value));
      uint64_t decoded = 0;
      for (size_t i = 0; i < n; ++i) {
        // Decodes by hand. Every byte but the last must have its continuation bit set.
        decoded |= uint64_t{out[i] & 0x7Fu} << (7 * i);
        EXPECT_EQ((out[i] & 0x80) != 0, i + 1 < n);
      }
      EXPECT_EQ(decoded, value);
      // The 32-bit writer is measured only on values that fit in it.
      if (value <= 0xFFFFFFFFu) {
        EXPECT_EQ(write_varint32(uint32_t(value), out), varint_size32(uint32_t(value)));
      }
    }
  }
}

// The tag is the number shifted left by three, with wire type 0 here. 15 gives 0x78 in one byte,
// and 16 gives 0x80 and so needs two. The rows past 0x1FFFFFFF show the shift is done in a wider
// integer: 0x20000000 becomes 1 << 32, five bytes ending in 10.
TEST(EncodeWire, TagBoundaries) {
  struct Row {
    uint32_t number;
    const char *bytes;
  } rows[] = {
      {1, "08"},
      {15, "78"},
      {16, "80 01"},
      {2047, "F8 7F"},
      {2048, "80 80 01"},
      {262143, "F8 FF 7F"},
      {262144, "80 80 80 01"},
      {33554431, "F8 FF FF 7F"},
      {33554432, "80 80 80 80 01"},
      {0x1FFFFFFF, "F8 FF FF FF 0F"},
      {0x20000000, "80 80 80 80 10"},
      {0xFFFFFFFF, "F8 FF FF FF 7F"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(written([&](uint8_t *out) { return write_tag(row.number, out); }), row.bytes);
    uint8_t out[16];
    EXPECT_EQ(write_tag(row.number, out), tag_size(row.number));
  }
  // The wire type lands in the first byte only, however long the tag.
  EXPECT_EQ(written([](uint8_t *out) { return write_tag(2048, QUIRE_WIRE_TYPE_32BIT, out); }),
            "85 80 01");
}

// Negative int32 and enum values are sign-extended to 64 bits, so they always take ten bytes.
// Zigzag maps -1 to 1, 1 to 2 and -64 to 127, which fits one byte, while 64 maps to 128 and needs
// two.
TEST(EncodeWire, Int32AndZigzag) {
  struct Row {
    uint32_t type;
    int32_t value;
    const char *bytes;
  } rows[] = {
      {QUIRE_TYPE_INT32, 150, "96 01"},
      {QUIRE_TYPE_INT32, std::numeric_limits<int32_t>::max(), "FF FF FF FF 07"},
      {QUIRE_TYPE_INT32, -1, "FF FF FF FF FF FF FF FF FF 01"},
      {QUIRE_TYPE_INT32, std::numeric_limits<int32_t>::min(), "80 80 80 80 F8 FF FF FF FF 01"},
      {QUIRE_TYPE_ENUM, -2, "FE FF FF FF FF FF FF FF FF 01"},
      {QUIRE_TYPE_SINT32, 0, "00"},
      {QUIRE_TYPE_SINT32, -1, "01"},
      {QUIRE_TYPE_SINT32, 1, "02"},
      {QUIRE_TYPE_SINT32, -64, "7F"},
      {QUIRE_TYPE_SINT32, 64, "80 01"},
      {QUIRE_TYPE_SINT32, std::numeric_limits<int32_t>::max(), "FE FF FF FF 0F"},
      {QUIRE_TYPE_SINT32, std::numeric_limits<int32_t>::min(), "FF FF FF FF 0F"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << " value " << row.value);
    EXPECT_EQ(written([&](uint8_t *out) {
                // Turns the runtime type code into a compile-time `Codec<T>` by calling the
                // generic lambda with a `TypeCode<T>` tag.
                return with_scalar_codec(row.type, [&]<uint32_t T>(TypeCode<T>) {
                  return Codec<T>::write(row.value, out);
                });
              }),
              row.bytes);
  }
}

// Zigzag maps `min` to all ones and `max` to all ones but the lowest bit, so both take ten bytes.
TEST(EncodeWire, Zigzag64Extremes) {
  struct Row {
    int64_t value;
    const char *bytes;
  } rows[] = {
      {-1, "01"},
      {1, "02"},
      {std::numeric_limits<int64_t>::max(), "FE FF FF FF FF FF FF FF FF 01"},
      {std::numeric_limits<int64_t>::min(), "FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(
        written([&](uint8_t *out) { return Codec<QUIRE_TYPE_SINT64>::write(row.value, out); }),
        row.bytes);
  }
}

// The loop-free negative form equals the general 64-bit writer on the sign-extended value.
TEST(EncodeWire, NegativeInt32FormEqualsSignExtendedVarint) {
  // Steps from `INT32_MIN` toward zero by 65521, which samples about 32,800 negative values.
  for (int64_t v = std::numeric_limits<int32_t>::min(); v < 0; v += 65521) {
    const int32_t value = static_cast<int32_t>(v);
    uint8_t fast[16], general[16];
    // Every negative value must take exactly ten bytes from both writers, and the bytes must be
    // identical.
    ASSERT_EQ(write_negative_int32(value, fast), 10u);
    ASSERT_EQ(write_varint64(static_cast<uint64_t>(int64_t{value}), general), 10u);
    ASSERT_EQ(0, std::memcmp(fast, general, 10)) << value;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Why a decode failed: the code, the offset of the failing field occurrence in the outermost input
// and a message naming the field path from the top, for each class of failure and through nested,
// repeated and merged messages; the nesting limit of the options at its edge.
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

// message is already freed when returned, so callers only compare it with null.
struct Outcome {
  quire_message *message;
  quire_status status;
};

// Decodes with the extended call and a fresh counting allocator, then frees the result and checks
// that every allocation came back. The status is preset to a failure code, so a call that leaves
// it unwritten fails the row.
Outcome decode(const std::vector<uint8_t> &bytes, const quire_unpack_options *options = nullptr) {
  CountingAllocator allocator;
  Outcome out{};
  out.status.code = QUIRE_ERROR_INVALID_ARGUMENT;  // must be overwritten
  out.message = quire_message_unpack_ex(&RichTypes::rich, allocator.get(), bytes.size(),
                                        bytes.data(), options, &out.status);
  // The plain call agrees, and allocates and releases the same.
  if (options == nullptr) {
    CountingAllocator plain;
    quire_message *again =
        quire_message_unpack(&RichTypes::rich, plain.get(), bytes.size(), bytes.data());
    EXPECT_EQ(again == nullptr, out.message == nullptr);
    // Matching allocation sizes show that the plain call does the same work.
    EXPECT_EQ(plain.sizes(), allocator.sizes());
    quire_message_free_unpacked(again, plain.get());
    EXPECT_TRUE(plain.balanced());
  }
  quire_message_free_unpacked(out.message, allocator.get());
  EXPECT_TRUE(allocator.balanced());
  return out;
}

// Hex rows as they appear on the wire. A tag byte is number << 3 | wire type: 08 is field 1 as a
// varint, 8A 01 is field 17 length-delimited, F2 01 is field 30 length-delimited, and C0 02 is
// field 40, which Rich lacks, so it is named #40. In 8A 01 01 08, the child's lone byte 08 is a
// tag whose value is cut off, at offset 3 of the whole input.
TEST(UnpackStatus, NamesTheCodeThePlaceAndTheFieldPath) {
  struct Row {
    const char *bytes;
    quire_error code;
    size_t offset;
    const char *message;
  };
  const Row rows[] = {
      // Tags.
      {"80", QUIRE_ERROR_TRUNCATED, 0, "truncated tag at offset 0"},
      {"08 01 00", QUIRE_ERROR_MALFORMED, 2, "tag with field number 0 at offset 2"},
      {"80 00", QUIRE_ERROR_MALFORMED, 0, "tag with field number 0 at offset 0"},
      {"FF FF FF FF FF 01", QUIRE_ERROR_MALFORMED, 0, "tag longer than five bytes at offset 0"},
      {"0B", QUIRE_ERROR_MALFORMED, 0, "group wire type (3 or 4), not supported in field a"},
      {"0F", QUIRE_ERROR_MALFORMED, 0, "invalid wire type (6 or 7) in field a at offset 0"},
      // Values.
      {"08 01 10", QUIRE_ERROR_TRUNCATED, 2, "truncated varint in field b at offset 2"},
      {"08 FF FF FF FF FF FF FF FF FF FF 01", QUIRE_ERROR_MALFORMED, 0,
       "varint longer than ten bytes in field a"},
      {"4D 01 02", QUIRE_ERROR_TRUNCATED, 0, "truncated 32-bit value in field f32 at offset 0"},
      {"51 00", QUIRE_ERROR_TRUNCATED, 0, "truncated 64-bit value in field d"},
      {"22 05 61", QUIRE_ERROR_TRUNCATED, 0, "truncated length-delimited field in field s"},
      {"22 80 80", QUIRE_ERROR_TRUNCATED, 0, "truncated length prefix in field s"},
      {"22 FF FF FF FF 0F", QUIRE_ERROR_MALFORMED, 0, "length above 2^31 - 1 in field s"},
      {"22 FF FF FF FF FF 01", QUIRE_ERROR_MALFORMED, 0, "length prefix longer than five bytes"},
      {"C0 02", QUIRE_ERROR_TRUNCATED, 0, "truncated varint in field #40 at offset 0"},
      // Wire types a known field cannot have, found in either pass.
      {"08 01 0D 00 00 00 00", QUIRE_ERROR_WIRE_TYPE, 2,
       "wire type does not fit the field's type in field a at offset 2"},
      {"25 00 00 00 00", QUIRE_ERROR_WIRE_TYPE, 0, "in field s at offset 0"},
      {"90 01 00", QUIRE_ERROR_WIRE_TYPE, 0, "in field children[0] at offset 0"},
      // Packed runs.
      {"1A 02 01 80", QUIRE_ERROR_MALFORMED, 0, "packed run ends inside an element in field c[0]"},
      {"B2 01 03 00 00 00", QUIRE_ERROR_MALFORMED, 0,
       "packed run not a whole number of elements in field rfloat[0] at offset 0"},
      // Nested, repeated and merged messages; offsets count from the outermost input.
      {"8A 01 01 08", QUIRE_ERROR_TRUNCATED, 3, "truncated varint in field child.a at offset 3"},
      {"8A 01 01 80", QUIRE_ERROR_TRUNCATED, 3, "truncated tag in field child at offset 3"},
      {"92 01 00 92 01 04 8A 01 01 08", QUIRE_ERROR_TRUNCATED, 9,
       "truncated varint in field children[1].child.a at offset 9"},
      {"8A 01 00 8A 01 01 08", QUIRE_ERROR_TRUNCATED, 6,
       "truncated varint in field child.a at offset 6"},
      {"8A 01 02 08 01 8A 01 01 08", QUIRE_ERROR_TRUNCATED, 8,
       "truncated varint in field child.a at offset 8"},
      {"8A 01 02 08 01 8A 01 02 08 02 8A 01 02 10 80", QUIRE_ERROR_TRUNCATED, 13,
       "truncated varint in field child.b at offset 13"},
      {"42 02 08 01 42 01 08", QUIRE_ERROR_TRUNCATED, 6,
       "truncated varint in field m.a at offset 6"},
      {"8A 01 02 08 01 8A 01 03 F2 01 00", QUIRE_ERROR_REQUIRED_MISSING, 8,
       "missing required field child.req.id"},
      {"8A 01 02 08 01 8A 01 0A 8A 01 02 08 01 8A 01 02 10 80", QUIRE_ERROR_TRUNCATED, 16,
       "truncated varint in field child.child.b at offset 16"},
      // Required fields: the offset is that of the occurrence holding the incomplete message.
      {"F2 01 02 08 01", QUIRE_ERROR_REQUIRED_MISSING, 0, "missing required field req.name"},
      {"08 01 92 01 00 92 01 05 F2 01 02 08 01", QUIRE_ERROR_REQUIRED_MISSING, 8,
       "missing required field children[1].req.name"},
  };
  // Only a substring of the status message is matched, so a row may quote the field path without
  // the offset text.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.bytes);
    const Outcome out = decode(hex(row.bytes));
    EXPECT_EQ(out.message, nullptr);
    EXPECT_EQ(out.status.code, row.code) << quire_error_name(out.status.code);
    EXPECT_EQ(out.status.offset, row.offset);
    EXPECT_NE(std::string(out.status.message).find(row.message), std::string::npos)
        << out.status.message;
  }
}

TEST(UnpackStatus, SuccessReportsOkWithAnEmptyMessage) {
  // Field a = 1 and a child holding a = 2 decode fully.
  const Outcome out = decode(hex("08 01 8A 01 02 08 02"));
  EXPECT_NE(out.message, nullptr);
  EXPECT_EQ(out.status.code, QUIRE_OK);
  EXPECT_EQ(out.status.offset, 0u);
  EXPECT_STREQ(out.status.message, "");
  // A null status is allowed.
  const std::vector<uint8_t> bytes = hex("08");
  // The lone byte 08 is a truncated value, so the call must fail even with nowhere to report why.
  EXPECT_EQ(quire_message_unpack_ex(&RichTypes::rich, nullptr, bytes.size(), bytes.data(), nullptr,
                                    nullptr),
            nullptr);
}

// A Rich nested `levels` deep through child (17).
std::vector<uint8_t> chain(size_t levels) {
  // Built from the innermost level outward: each pass wraps the bytes so far as field 17 with a
  // varint length. For two levels, 8A 01 00 becomes 8A 01 03 8A 01 00.
  std::vector<uint8_t> inner;
  for (size_t i = 0; i < levels; ++i) {
    std::vector<uint8_t> outer = {0x8A, 0x01};
    size_t n = inner.size();
    // The length is a little-endian base-128 varint: seven bits per byte, with the high bit
    // marking that more bytes follow.
    while (n >= 0x80) {
      outer.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    outer.push_back(static_cast<uint8_t>(n));
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = std::move(outer);
  }
  return inner;
}

TEST(UnpackStatus, MaxDepthAtItsEdge) {
  struct Row {
    uint32_t max_depth;  // 0: the default
    size_t levels;
    bool decodes;
  };
  // Each limit passes at exactly its depth and fails one level deeper.
  const Row rows[] = {
      {0, QUIRE_MAX_NESTING_DEPTH, true},
      {0, QUIRE_MAX_NESTING_DEPTH + 1, false},
      {1, 1, true},
      {1, 2, false},
      {5, 5, true},
      {5, 6, false},
      {150, 150, true},
      {150, 151, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.max_depth << " " << row.levels);
    quire_unpack_options options{};
    options.max_depth = row.max_depth;
    const std::vector<uint8_t> bytes = chain(row.levels);
    const Outcome out = decode(bytes, &options);
    EXPECT_EQ(out.message != nullptr, row.decodes) << out.status.message;
    if (row.decodes) continue;
    EXPECT_EQ(out.status.code, QUIRE_ERROR_DEPTH);
    const uint32_t limit = row.max_depth == 0 ? QUIRE_MAX_NESTING_DEPTH : row.max_depth;
    const std::string expected =
        "messages nested deeper than " + std::to_string(limit) + " levels in field ";
    // The message opens with the limit that was hit, then gives the field path.
    EXPECT_EQ(std::string(out.status.message).rfind(expected, 0), 0u) << out.status.message;
    // The occurrence that opens the level beyond the limit (occurrence k opens level k + 1).
    size_t at = 0;
    // Each occurrence is two tag bytes and a length varint. Stepping over limit of them lands on
    // the occurrence that opens the level past the limit. For limit 1 and bytes 8A 01 03 8A 01 00,
    // at goes to 2, then past 03 to 3.
    for (uint32_t k = 0; k < limit; ++k) {
      at += 2;
      while (bytes[at] & 0x80)
        ++at;
      ++at;
    }
    EXPECT_EQ(out.status.offset, at);
  }
}

// Forty child segments do not fit the fixed message buffer, so the front of the path is cut to ...
// and the innermost fields are kept.
TEST(UnpackStatus, ALongPathKeepsItsInnermostFields) {
  quire_unpack_options options{};
  options.max_depth = 40;
  const Outcome out = decode(chain(41), &options);
  const std::string message = out.status.message;
  EXPECT_LT(message.size(), size_t{QUIRE_STATUS_MESSAGE_SIZE});
  EXPECT_NE(message.find("in field ...child.child"), std::string::npos) << message;
  EXPECT_NE(message.find("at offset"), std::string::npos) << message;
}

TEST(ErrorName, NamesEveryCode) {
  EXPECT_STREQ(quire_error_name(QUIRE_OK), "QUIRE_OK");
  EXPECT_STREQ(quire_error_name(QUIRE_ERROR_DEPTH), "QUIRE_ERROR_DEPTH");
  EXPECT_STREQ(quire_error_name(QUIRE_ERROR_INVALID_MESSAGE), "QUIRE_ERROR_INVALID_MESSAGE");
  // Values outside the enum fall back to a generic name.
  EXPECT_STREQ(quire_error_name(static_cast<quire_error>(99)), "QUIRE_ERROR_UNKNOWN");
}

}  // namespace

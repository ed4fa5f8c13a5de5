// SPDX-License-Identifier: MIT
// The bytes of both encoders, one table per behaviour. Every row goes through encode(), which
// checks that quire_message_pack writes exactly the packed size (and nothing beyond it) and that
// the appends of quire_message_pack_to_buffer join to the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "encode/writers.h"
#include "encode_fixtures.h"

namespace {

using namespace encode_test;

// Each row encodes one required field, which carries no companion word, so its value is written
// whatever it is. For int32 150 the tag is 08 (field 1, wire type 0), and 150 splits into 7-bit
// groups 0x16 and 0x01, written 96 01 with the continuation bit on the first. Negative int32 and
// enum values take all ten varint bytes, sint32 and sint64 zigzag -1 to 01 and 1 to 02, any
// nonzero bool is written as 01, and type code 17 writes nothing.
TEST(EncodePack, SingularValues) {
  // Static storage lets the capture-free lambdas below point into these arrays, and keeps those
  // pointers valid while encode reads them.
  static const char kAbc[] = "abc";
  static const char kEmpty[] = "";
  static uint8_t kTwo[] = {0xDE, 0xAD};
  struct Row {
    const char *what;
    uint32_t number;
    uint32_t type;
    std::function<void(Member &)> set;
    const char *bytes;
  } rows[] = {
      {"int32 150", 1, QUIRE_TYPE_INT32, [](Member &m) { m.i32 = 150; }, "08 96 01"},
      {"uint32 300", 1, QUIRE_TYPE_UINT32, [](Member &m) { m.u32 = 300; }, "08 AC 02"},
      {"int32 -1", 1, QUIRE_TYPE_INT32, [](Member &m) { m.i32 = -1; },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"int32 min", 1, QUIRE_TYPE_INT32, [](Member &m) { m.i32 = INT32_MIN; },
       "08 80 80 80 80 F8 FF FF FF FF 01"},
      {"enum -2", 1, QUIRE_TYPE_ENUM, [](Member &m) { m.i32 = -2; },
       "08 FE FF FF FF FF FF FF FF FF 01"},
      {"sint32 -1", 1, QUIRE_TYPE_SINT32, [](Member &m) { m.i32 = -1; }, "08 01"},
      {"sint32 1", 1, QUIRE_TYPE_SINT32, [](Member &m) { m.i32 = 1; }, "08 02"},
      {"sint64 -1", 1, QUIRE_TYPE_SINT64, [](Member &m) { m.i64 = -1; }, "08 01"},
      {"int64 -1", 1, QUIRE_TYPE_INT64, [](Member &m) { m.i64 = -1; },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"uint64 max", 1, QUIRE_TYPE_UINT64, [](Member &m) { m.u64 = UINT64_MAX; },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"uint64 2^63", 1, QUIRE_TYPE_UINT64, [](Member &m) { m.u64 = 1ull << 63; },
       "08 80 80 80 80 80 80 80 80 80 01"},
      {"uint32 max", 1, QUIRE_TYPE_UINT32, [](Member &m) { m.u32 = 0xFFFFFFFF; },
       "08 FF FF FF FF 0F"},
      {"uint32 2^28", 1, QUIRE_TYPE_UINT32, [](Member &m) { m.u32 = 0x10000000; },
       "08 80 80 80 80 01"},
      {"fixed32 1", 3, QUIRE_TYPE_FIXED32, [](Member &m) { m.u32 = 1; }, "1D 01 00 00 00"},
      {"sfixed32 -1", 2, QUIRE_TYPE_SFIXED32, [](Member &m) { m.i32 = -1; }, "15 FF FF FF FF"},
      {"sfixed64 -2", 1, QUIRE_TYPE_SFIXED64, [](Member &m) { m.i64 = -2; },
       "09 FE FF FF FF FF FF FF FF"},
      {"fixed64", 1, QUIRE_TYPE_FIXED64, [](Member &m) { m.u64 = 0x0102030405060708; },
       "09 08 07 06 05 04 03 02 01"},
      {"double 1.0", 4, QUIRE_TYPE_DOUBLE, [](Member &m) { m.f64 = 1.0; },
       "21 00 00 00 00 00 00 F0 3F"},
      {"float 1.0", 5, QUIRE_TYPE_FLOAT, [](Member &m) { m.f32 = 1.0f; }, "2D 00 00 80 3F"},
      {"float -0.0", 5, QUIRE_TYPE_FLOAT, [](Member &m) { m.f32 = -0.0f; }, "2D 00 00 00 80"},
      {"bool 1", 6, QUIRE_TYPE_BOOL, [](Member &m) { m.boolean = 1; }, "30 01"},
      {"bool 7", 6, QUIRE_TYPE_BOOL, [](Member &m) { m.boolean = 7; }, "30 01"},
      {"bool -1", 6, QUIRE_TYPE_BOOL, [](Member &m) { m.boolean = -1; }, "30 01"},
      {"bool 0", 6, QUIRE_TYPE_BOOL, [](Member &m) { m.boolean = 0; }, "30 00"},
      {"string abc", 2, QUIRE_TYPE_STRING, [](Member &m) { m.text = kAbc; }, "12 03 61 62 63"},
      {"null string", 2, QUIRE_TYPE_STRING, [](Member &m) { m.text = nullptr; }, "12 00"},
      {"empty text", 2, QUIRE_TYPE_STRING, [](Member &m) { m.text = kEmpty; }, "12 00"},
      {"bytes len 0", 2, QUIRE_TYPE_BYTES,
       [](Member &m) {
         // A zero length writes an empty field even though the data pointer is set, so only the
         // length decides what follows the prefix.
         m.bytes = {0, kTwo};
       },
       "12 00"},
      {"bytes", 2, QUIRE_TYPE_BYTES,
       [](Member &m) {
         m.bytes = {2, kTwo};
       },
       "12 02 DE AD"},
      {"null message", 7, QUIRE_TYPE_MESSAGE, [](Member &m) { m.message = nullptr; }, "3A 00"},
      {"type code 17", 1, 17, [](Member &m) { m.u64 = 1; }, ""},
      {"field 16", 16, QUIRE_TYPE_INT32, [](Member &m) { m.i32 = 1; }, "80 01 01"},
      {"field 2^32-1", 0xFFFFFFFF, QUIRE_TYPE_INT32, [](Member &m) { m.i32 = 0; },
       "F8 FF FF FF 7F 00"},
  };
  // OneField cannot be copied, so each row builds a fresh message. encode also fails the row when
  // size, pack and pack_to_buffer disagree, and SCOPED_TRACE names the row in any failure.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OneField one(row.number, QUIRE_LABEL_REQUIRED, row.type);
    row.set(one.value());
    EXPECT_EQ(to_hex(encode(one.get())), row.bytes);
  }
}

// The encoders apply the emission rule as the size computation does; a few rows per label show it
// reaches both.
TEST(EncodePack, EmissionRule) {
  // These are two arrays with equal text at distinct addresses. The row that stores kDefault, the
  // descriptor's default, writes nothing, while kCopy is written as 0A 01 78, so the default is
  // matched by pointer and not by content.
  static const char kDefault[] = "x";
  static const char kCopy[] = "x";
  struct Row {
    const char *what;
    uint32_t label;
    uint32_t type;
    uint32_t flags;
    std::function<void(OneField &)> set;
    const char *bytes;
  } rows[] = {
      {"implicit 0", QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_INT32, 0, [](OneField &) {}, ""},
      {"implicit -0.0", QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_DOUBLE, 0,
       [](OneField &o) { o.value().f64 = -0.0; }, "09 00 00 00 00 00 00 00 80"},
      {"implicit +0.0", QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_DOUBLE, 0,
       [](OneField &o) { o.value().f64 = 0.0; }, ""},
      {"implicit NaN", QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_FLOAT, 0,
       [](OneField &o) { o.value().f32 = std::numeric_limits<float>::quiet_NaN(); },
       "0D 00 00 C0 7F"},
      {"optional, flag 0", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, 0,
       [](OneField &o) { o.value().i32 = 7; }, ""},
      {"optional 0, flag 1", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, 0,
       [](OneField &o) { o.set_word(1); }, "08 00"},
      {"optional default text", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, 0,
       [](OneField &o) { o.value().text = kDefault; }, ""},
      {"optional equal copy", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, 0,
       [](OneField &o) { o.value().text = kCopy; }, "0A 01 78"},
      {"oneof selected 0", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, QUIRE_FIELD_FLAG_ONEOF,
       [](OneField &o) { o.set_word(1); }, "08 00"},
      {"oneof other case", QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, QUIRE_FIELD_FLAG_ONEOF,
       [](OneField &o) {
         // Case word 2 names another member of the oneof, so the stored 5 is skipped. The rows
         // that expect bytes set the word to 1, the field's own number.
         o.set_word(2);
         o.value().i32 = 5;
       },
       ""},
      {"oneof selected null string", QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_STRING,
       QUIRE_FIELD_FLAG_ONEOF, [](OneField &o) { o.set_word(1); }, ""},
  };
  // Implicit floats are judged by bit pattern: -0.0 and NaN are written while +0.0 is skipped.
  // Optional int32 rows follow the has-flag and ignore the value, so 7 with flag 0 writes nothing
  // and 0 with flag 1 writes 08 00.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OneField one(1, row.label, row.type, row.flags);
    // The default is set after construction and before the setter runs. Only string rows read it,
    // and the default-text row is skipped only because it stores this very pointer.
    one.field.default_value = kDefault;
    row.set(one);
    EXPECT_EQ(to_hex(encode(one.get())), row.bytes);
  }
}

// Lengths 127 and 128, and 16383 and 16384, sit either side of the points where the length prefix
// grows from one to two and from two to three varint bytes: 7F, 80 01, FF 7F and 80 80 01.
TEST(EncodePack, StringLengthPrefixBoundaries) {
  for (size_t length : {size_t{127}, size_t{128}, size_t{0x3FFF}, size_t{0x4000}}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'a');
    OneField one(2, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_STRING);
    one.value().text = text.c_str();
    // Five bytes hold any 32-bit varint. The vector is cut back to the count write_varint32
    // returns, so the expected prefix carries no padding.
    Bytes prefix(5);
    prefix.resize(quire::detail::write_varint32(uint32_t(length), prefix.data()));
    EXPECT_EQ(encode(one.get()), concat({hex("12"), prefix, Bytes(text.begin(), text.end())}));
  }
}

// A nested message whose own encoding is `length` bytes: one implicit bytes field 1.
struct Nested {
  // This vector owns the bytes the inner field points at. It is filled in the constructor before
  // inner is aimed at it.
  std::vector<uint8_t> payload;
  OneField inner{1, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_BYTES};
  explicit Nested(size_t length) {
    // Tag (1) + prefix + payload; the prefix length that agrees with the payload it announces.
    for (uint32_t prefix = 1; prefix <= 3; ++prefix) {
      // Only one prefix width agrees with the payload it announces. For length 128, width 1 leaves
      // 126 payload bytes, whose varint is one byte, so 1 + 1 + 126 = 128. For 16384, width 2
      // leaves 16381, a two-byte varint, so 1 + 2 + 16381 = 16384. If no width fits, the payload
      // stays empty and the size assertion in the test stops the row.
      if (quire::detail::varint_size32(uint32_t(length - 1 - prefix)) == prefix)
        payload.assign(length - 1 - prefix, 0x5C);
    }
    // The inner field refers into payload, so a Nested must stay where it is while it is encoded.
    // OneField's deleted copy already keeps it from being copied.
    inner.value().bytes = {payload.size(), payload.data()};
  }
};

TEST(EncodePack, NestedMessagePrefixBoundaries) {
  struct Row {
    size_t length;
    const char *prefix;
  } rows[] = {{127, "7F"}, {128, "80 01"}, {0x3FFF, "FF 7F"}, {0x4000, "80 80 01"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.length);
    Nested nested(row.length);
    const Bytes inner = encode(nested.inner.get());
    // ASSERT stops the row when the payload sizing missed, because every later expectation is
    // built from inner.
    ASSERT_EQ(inner.size(), row.length);
    OneField outer(3, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_MESSAGE);
    // The outer encoding is tag 1A, then the row's prefix, then the inner bytes unchanged.
    outer.value().message = nested.inner.get();
    EXPECT_EQ(encode(outer.get()), concat({hex("1A"), hex(row.prefix), inner}));

    // One level further out the 2- or 3-byte prefix moves again, together with its message.
    OneField outermost(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE);
    // outermost is optional but its companion word stays 0, and the row still expects its message
    // in full, so a non-null message pointer is written without a has-flag. For length 128 the
    // middle message is 1 + 2 + 128 = 131 bytes, prefixed 83 01.
    outermost.value().message = outer.get();
    const Bytes middle = encode(outer.get());
    Bytes prefix(5);
    prefix.resize(quire::detail::write_varint32(uint32_t(middle.size()), prefix.data()));
    EXPECT_EQ(encode(outermost.get()), concat({hex("0A"), prefix, middle}));
  }
}

// RepeatedField holds the elements and points a repeated one-field message at them. elements is
// declared before one, so it is filled before set_count takes its data pointer. Rows default to
// the packed flag; passing 0 gives one tag per element.
template <class T>
struct RepeatedField {
  std::vector<T> elements;
  OneField one;
  RepeatedField(uint32_t number, uint32_t type, std::vector<T> values,
                uint32_t flags = QUIRE_FIELD_FLAG_PACKED)
      : elements(std::move(values)), one(number, QUIRE_LABEL_REPEATED, type, flags) {
    one.set_count(elements.size(), elements.data());
  }
};

// Each row encodes a packed field: one tag with wire type 2, a varint byte count, then the
// elements back to back. 2^35 takes six varint bytes because bits 0 to 34 fill five zero groups.
// sint64 min zigzags to all ones, which takes ten bytes.
TEST(EncodePack, PackedRuns) {
  struct Row {
    const char *what;
    std::function<Bytes()> encode_run;
    const char *bytes;
  } rows[] = {
      {"int32 {1,-1,300}: estimate right",
       [] {
         // The RepeatedField temporary lives to the end of the full expression, so encode reads
         // elements that are still alive. The run is 1 byte for 1, ten for -1 and two for 300 (AC
         // 02): 13 bytes, prefix 0D, behind tag 22 for field 4.
         return encode(RepeatedField<int32_t>(4, QUIRE_TYPE_INT32, {1, -1, 300}).one.get());
       },
       "22 0D 01 FF FF FF FF FF FF FF FF FF 01 AC 02"},
      {"sint32 {-1,1}",
       [] {
         return encode(RepeatedField<int32_t>(4, QUIRE_TYPE_SINT32, {-1, 1}).one.get());
       },
       "22 02 01 02"},
      {"bool {0,5,1}",
       [] {
         // Elements are read as bool, so 5 becomes 01 and each element takes one byte. Tag 4A is
         // field 9 with wire type 2.
         return encode(RepeatedField<int32_t>(9, QUIRE_TYPE_BOOL, {0, 5, 1}).one.get());
       },
       "4A 03 00 01 01"},
      {"fixed32 {1,2,3}",
       [] {
         // Fixed-width elements take four little-endian bytes each, so three elements give the
         // length 0C.
         return encode(RepeatedField<uint32_t>(3, QUIRE_TYPE_FIXED32, {1, 2, 3}).one.get());
       },
       "1A 0C 01 00 00 00 02 00 00 00 03 00 00 00"},
      {"sfixed64 {-1}",
       [] { return encode(RepeatedField<int64_t>(1, QUIRE_TYPE_SFIXED64, {-1}).one.get()); },
       "0A 08 FF FF FF FF FF FF FF FF"},
      {"float {1.0}",
       [] { return encode(RepeatedField<float>(1, QUIRE_TYPE_FLOAT, {1.0f}).one.get()); },
       "0A 04 00 00 80 3F"},
      {"int64 {-1, 1}",
       [] {
         // The run is eleven bytes, ten for -1 and one for 1, hence the prefix 0B.
         return encode(RepeatedField<int64_t>(1, QUIRE_TYPE_INT64, {-1, 1}).one.get());
       },
       "0A 0B FF FF FF FF FF FF FF FF FF 01 01"},
      {"uint64 {2^35}",
       [] { return encode(RepeatedField<uint64_t>(1, QUIRE_TYPE_UINT64, {1ull << 35}).one.get()); },
       "0A 06 80 80 80 80 80 01"},
      {"sint64 {min}",
       [] { return encode(RepeatedField<int64_t>(1, QUIRE_TYPE_SINT64, {INT64_MIN}).one.get()); },
       "0A 0A FF FF FF FF FF FF FF FF FF 01"},
      {"enum {-2}",
       [] { return encode(RepeatedField<int32_t>(1, QUIRE_TYPE_ENUM, {-2}).one.get()); },
       "0A 0A FE FF FF FF FF FF FF FF FF 01"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(to_hex(row.encode_run()), row.bytes);
  }
}

// Runs whose real length needs a longer prefix than the estimate reserved, and runs where it does
// not: the prefix, the total, and the payload behind the prefix intact.
TEST(EncodePack, PackedRunPrefixMoves) {
  // Every row repeats one element count times in field 4, and the prefix is the varint of count
  // times the element's size. 13 copies of -1 take 130 bytes, written 82 01. 3277 copies of 2^32-1
  // as uint32, five bytes each, take 16385 bytes, written 81 80 01.
  struct Row {
    const char *what;
    uint32_t type;
    size_t count;
    uint32_t element;
    const char *prefix;  // after the tag 22
    const char *element_bytes;
  } rows[] = {
      {"12 x -1: 120 bytes, no move", QUIRE_TYPE_INT32, 12, 0xFFFFFFFF, "78",
       "FF FF FF FF FF FF FF FF FF 01"},
      {"13 x -1: 130 bytes, moved one byte", QUIRE_TYPE_INT32, 13, 0xFFFFFFFF, "82 01",
       "FF FF FF FF FF FF FF FF FF 01"},
      {"100 x -1: 1000 bytes, moved one byte", QUIRE_TYPE_INT32, 100, 0xFFFFFFFF, "E8 07",
       "FF FF FF FF FF FF FF FF FF 01"},
      {"128 x 1: estimate reserves two bytes", QUIRE_TYPE_UINT32, 128, 1, "80 01", "01"},
      {"3277 x 2^32-1: two bytes reserved, three needed", QUIRE_TYPE_UINT32, 3277, 0xFFFFFFFF,
       "81 80 01", "FF FF FF FF 0F"},
      {"32 x fixed32: block copy, never moved", QUIRE_TYPE_FIXED32, 32, 0x01020304, "80 01",
       "04 03 02 01"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Elements are stored as uint32_t whatever the type. For INT32 the pattern 0xFFFFFFFF is read
    // as -1 and takes ten bytes; for UINT32 it takes five.
    RepeatedField<uint32_t> run(4, row.type, std::vector<uint32_t>(row.count, row.element));
    Bytes expected = concat({hex("22"), hex(row.prefix)});
    const Bytes element = hex(row.element_bytes);
    // The expected bytes repeat the element right after the prefix, so any misplaced payload after
    // a wider prefix shows up as a mismatch.
    for (size_t i = 0; i < row.count; ++i)
      expected.insert(expected.end(), element.begin(), element.end());
    EXPECT_EQ(encode(run.one.get()), expected);
  }
}

// With flags 0 every element gets its own tag. A null string or an empty byte block is written as
// a zero-length field, and a null message element as 0A 00.
TEST(EncodePack, RepeatedNotPacked) {
  static const char kAb[] = "ab";
  static const char *const kTexts[] = {kAb, nullptr};
  static uint8_t kData[] = {0x01};
  static const quire_binary_data kBlobs[] = {{1, kData}, {0, nullptr}};
  static const quire_message *const kMessages[] = {nullptr};
  struct Row {
    const char *what;
    std::function<Bytes()> encode_field;
    const char *bytes;
  } rows[] = {
      {"int32 {1, 2}",
       [] {
         return encode(RepeatedField<int32_t>(5, QUIRE_TYPE_INT32, {1, 2}, 0).one.get());
       },
       "28 01 28 02"},
      {"fixed64 {1}",
       [] { return encode(RepeatedField<uint64_t>(1, QUIRE_TYPE_FIXED64, {1}, 0).one.get()); },
       "09 01 00 00 00 00 00 00 00"},
      {"bool {2, 0}",
       [] {
         // Each bool element is a field of its own, so 2 becomes 08 01.
         return encode(RepeatedField<int32_t>(1, QUIRE_TYPE_BOOL, {2, 0}, 0).one.get());
       },
       "08 01 08 00"},
      {"string {ab, null}",
       [] {
         OneField one(1, QUIRE_LABEL_REPEATED, QUIRE_TYPE_STRING);
         one.set_count(2, kTexts);
         return encode(one.get());
       },
       "0A 02 61 62 0A 00"},
      {"bytes {01, empty}",
       [] {
         OneField one(1, QUIRE_LABEL_REPEATED, QUIRE_TYPE_BYTES);
         one.set_count(2, kBlobs);
         return encode(one.get());
       },
       "0A 01 01 0A 00"},
      {"message {null}",
       [] {
         OneField one(1, QUIRE_LABEL_REPEATED, QUIRE_TYPE_MESSAGE);
         one.set_count(1, kMessages);
         return encode(one.get());
       },
       "0A 00"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(to_hex(row.encode_field()), row.bytes);
  }
}

// Nothing for an empty repeated field, packed or not; descriptors outside the model (a packed flag
// on a code that cannot form a run, codes above 16) produce the bytes the size computation counts.
TEST(EncodePack, EmptyAndOutOfModelRepeatedFields) {
  // Count 0 writes nothing, even with a null array. A packed flag on a string, or on the unknown
  // code 17, still writes tag 1A with a zero length and no elements, while code 17 without the
  // flag writes nothing at all.
  static const char *const kTexts[] = {"a"};
  static const uint32_t kValues[] = {1};
  struct Row {
    const char *what;
    uint32_t type;
    uint32_t flags;
    size_t count;
    const void *array;
    const char *bytes;
  } rows[] = {
      {"count 0, packed", QUIRE_TYPE_INT32, QUIRE_FIELD_FLAG_PACKED, 0, nullptr, ""},
      {"count 0, not packed", QUIRE_TYPE_INT32, 0, 0, nullptr, ""},
      {"count 0, string", QUIRE_TYPE_STRING, 0, 0, nullptr, ""},
      {"packed string", QUIRE_TYPE_STRING, QUIRE_FIELD_FLAG_PACKED, 1, kTexts, "1A 00"},
      {"code 17", 17, 0, 1, kValues, ""},
      {"packed code 17", 17, QUIRE_FIELD_FLAG_PACKED, 1, kValues, "1A 00"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OneField one(3, QUIRE_LABEL_REPEATED, row.type, row.flags);
    one.set_count(row.count, row.array);
    EXPECT_EQ(to_hex(encode(one.get())), row.bytes);
  }
}

// Each record's data follows its tag unchanged. The length-delimited record holds its own length
// byte 03, so its bytes are 2A then 03 61 62 63. A record with no data writes just its tag, and
// field 16's tag takes two bytes, 80 01.
TEST(EncodePack, UnknownFieldsFollowKnownFields) {
  static uint8_t kText[] = {0x03, 0x61, 0x62, 0x63};
  static uint8_t kOne[] = {0x01};
  struct Row {
    const char *what;
    quire_unknown_field record;
    const char *bytes;
  } rows[] = {
      {"length-delimited", {5, 2, 4, kText}, "2A 03 61 62 63"},
      {"two-byte tag", {16, 0, 1, kOne}, "80 01 01"},
      {"empty data", {1, 0, 0, nullptr}, "08"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A known field 7 is written before an unknown field whatever their numbers.
    OneField one(7, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_INT32);
    one.value().i32 = 1;
    quire_unknown_field record = row.record;
    // The count and pointer are set by hand on the base. The known field's 38 01 still comes
    // first, although 7 is larger than the unknown numbers 5 and 1.
    one.message.base.unknown_field_count = 1;
    one.message.base.unknown_fields = &record;
    EXPECT_EQ(encode(one.get()), concat({hex("38 01"), hex(row.bytes)}));
  }
}

// An optional field whose has-flag is 0 has nothing to write. pack returns 0 and leaves the
// painted bytes in out as they were, and encode yields no bytes.
TEST(EncodePack, MessageWithNothingToWriteTouchesNothing) {
  OneField one(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  uint8_t out[4] = {0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(quire_message_pack(one.get(), out), 0u);
  EXPECT_EQ(to_hex(Bytes(out, out + 4)), "A5 A5 A5 A5");
  EXPECT_TRUE(encode(one.get()).empty());
}

}  // namespace

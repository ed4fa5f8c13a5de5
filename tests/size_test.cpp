// Packed sizes: tag and varint boundaries, every type's payload, the emission rule and its
// empty-value test, repeated and packed fields, unknown fields.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core_fixtures.h"
#include "quire.h"

namespace {

using quire::testing::OneField;
using quire::testing::OneFieldType;

constexpr uint32_t REQ = QUIRE_LABEL_REQUIRED, OPT = QUIRE_LABEL_OPTIONAL,
                   REP = QUIRE_LABEL_REPEATED, IMP = QUIRE_LABEL_IMPLICIT;
constexpr uint32_t PACKED = QUIRE_FIELD_FLAG_PACKED, ONEOF = QUIRE_FIELD_FLAG_ONEOF;

// A length of 127 fits a one-byte prefix; 128 needs two bytes.
const std::string k127(127, 'x'), k128(128, 'x');
const char kDefaultText[] = "dflt";
// Same text as kDefaultText but a separate array. The emission test compares the pointer with the
// default, so this copy is emitted: tag 1 + length 1 + 4 = 6.
const char kEqualText[] = "dflt";
// These take varints of one, two and three bytes. Packed, they measure tag + length + 6 = 8;
// unpacked, three tags + 6 = 9.
const int32_t kInts[] = {3, 270, 0x4000};
// 3 x 8 bytes plus a tag and a length prefix gives 26.
const double kDoubles[] = {1, 2, 3};
// Each -1 widens to a ten-byte varint, so the packed run is 2 x 10 + 2 = 22.
const int32_t kMinusOnes[] = {-1, -1};
// Every element takes one byte, 5 included, so the total is 3 + 2 = 5.
const quire_boolean kBools[] = {0, 5, 1};
// The null element measures as an empty string, so unpacked the total is (1 + 1 + 2) + (1 + 1) =
// 6.
const char *const kTexts[] = {"ab", nullptr};

// One case: the field's shape, a lambda that sets up the fresh message, the expected size, and a
// default passed to OneFieldType.
struct Row {
  const char *name;
  uint32_t number, label, type, flags;
  std::function<void(OneField &)> set;
  size_t expected;
  const void *default_value = nullptr;
};

// Required fields are measured even when zero. A tag is the varint of number << 3 | wire type: 16
// << 3 = 128 needs two bytes, and 2048 << 3 = 16384 needs three. Negative int32, int64 and enum
// values sign-extend to ten bytes, while the sint types zigzag: -1 becomes 1 and 64 becomes 128,
// which take one and two bytes. Type 17 is not a known type and measures 0. Implicit fields are
// emitted when any bit is set, so -0.0 and NaN count but +0.0 does not.
const Row kRows[] = {
    // Tag lengths.
    {"tag 15", 15, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 2},
    {"tag 16", 16, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 3},
    {"tag 2047", 2047, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 3},
    {"tag 2048", 2048, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 4},
    {"tag 262143", 262143, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 4},
    {"tag 262144", 262144, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 5},
    {"tag 33554431", 33554431, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 5},
    {"tag 33554432", 33554432, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 6},
    {"tag 0xFFFFFFFF", 0xFFFFFFFF, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &) {}, 6},
    // Varint payloads.
    {"int32 150", 1, REQ, QUIRE_TYPE_INT32, 0, [](OneField &m) { m.value.i32 = 150; }, 3},
    {"int32 -1", 1, REQ, QUIRE_TYPE_INT32, 0, [](OneField &m) { m.value.i32 = -1; }, 11},
    {"enum -1", 1, REQ, QUIRE_TYPE_ENUM, 0, [](OneField &m) { m.value.i32 = -1; }, 11},
    {"int32 max", 1, REQ, QUIRE_TYPE_INT32, 0,
     [](OneField &m) { m.value.i32 = std::numeric_limits<int32_t>::max(); }, 6},
    {"sint32 -1", 1, REQ, QUIRE_TYPE_SINT32, 0, [](OneField &m) { m.value.i32 = -1; }, 2},
    {"sint32 -64", 1, REQ, QUIRE_TYPE_SINT32, 0, [](OneField &m) { m.value.i32 = -64; }, 2},
    {"sint32 64", 1, REQ, QUIRE_TYPE_SINT32, 0, [](OneField &m) { m.value.i32 = 64; }, 3},
    {"sint32 min", 1, REQ, QUIRE_TYPE_SINT32, 0,
     [](OneField &m) { m.value.i32 = std::numeric_limits<int32_t>::min(); }, 6},
    {"sint64 -1", 1, REQ, QUIRE_TYPE_SINT64, 0, [](OneField &m) { m.value.i64 = -1; }, 2},
    {"int64 -1", 1, REQ, QUIRE_TYPE_INT64, 0, [](OneField &m) { m.value.i64 = -1; }, 11},
    {"uint32 max", 1, REQ, QUIRE_TYPE_UINT32, 0, [](OneField &m) { m.value.u32 = 0xFFFFFFFF; }, 6},
    {"uint32 0x7F", 1, REQ, QUIRE_TYPE_UINT32, 0, [](OneField &m) { m.value.u32 = 0x7F; }, 2},
    {"uint32 0x80", 1, REQ, QUIRE_TYPE_UINT32, 0, [](OneField &m) { m.value.u32 = 0x80; }, 3},
    {"uint64 2^32", 1, REQ, QUIRE_TYPE_UINT64, 0,
     [](OneField &m) { m.value.u64 = uint64_t{1} << 32; }, 6},
    {"uint64 2^56-1", 1, REQ, QUIRE_TYPE_UINT64, 0,
     [](OneField &m) { m.value.u64 = (uint64_t{1} << 56) - 1; }, 9},
    {"uint64 2^56", 1, REQ, QUIRE_TYPE_UINT64, 0,
     [](OneField &m) { m.value.u64 = uint64_t{1} << 56; }, 10},
    {"uint64 2^63-1", 1, REQ, QUIRE_TYPE_UINT64, 0,
     [](OneField &m) { m.value.u64 = (uint64_t{1} << 63) - 1; }, 10},
    {"uint64 2^63", 1, REQ, QUIRE_TYPE_UINT64, 0,
     [](OneField &m) { m.value.u64 = uint64_t{1} << 63; }, 11},
    // Fixed widths and bool.
    {"fixed32", 1, REQ, QUIRE_TYPE_FIXED32, 0, [](OneField &) {}, 5},
    {"sfixed64", 1, REQ, QUIRE_TYPE_SFIXED64, 0, [](OneField &) {}, 9},
    {"float", 1, REQ, QUIRE_TYPE_FLOAT, 0, [](OneField &) {}, 5},
    {"double", 1, REQ, QUIRE_TYPE_DOUBLE, 0, [](OneField &) {}, 9},
    {"bool 7", 1, REQ, QUIRE_TYPE_BOOL, 0, [](OneField &m) { m.value.b = 7; }, 2},
    // Length-delimited.
    {"string 7", 2, REQ, QUIRE_TYPE_STRING, 0, [](OneField &m) { m.value.s = "letters"; }, 9},
    {"string null", 2, REQ, QUIRE_TYPE_STRING, 0, [](OneField &) {}, 2},
    {"string 127", 2, REQ, QUIRE_TYPE_STRING, 0, [](OneField &m) { m.value.s = k127.c_str(); },
     1 + 1 + 127},
    {"string 128", 2, REQ, QUIRE_TYPE_STRING, 0, [](OneField &m) { m.value.s = k128.c_str(); },
     1 + 2 + 128},
    {"bytes 3", 2, REQ, QUIRE_TYPE_BYTES, 0, [](OneField &m) { m.value.bytes.len = 3; }, 5},
    {"message null", 3, REQ, QUIRE_TYPE_MESSAGE, 0, [](OneField &) {}, 2},
    {"type 17 required", 1, REQ, 17, 0, [](OneField &) {}, 0},
    // Emission rule: optional.
    {"optional unset", 1, OPT, QUIRE_TYPE_INT32, 0, [](OneField &m) { m.value.i32 = 7; }, 0},
    {"optional set zero", 1, OPT, QUIRE_TYPE_INT32, 0, [](OneField &m) { m.presence = 1; }, 2},
    {"optional string default", 1, OPT, QUIRE_TYPE_STRING, 0,
     [](OneField &m) { m.value.s = kDefaultText; }, 0, kDefaultText},
    {"optional string equal copy", 1, OPT, QUIRE_TYPE_STRING, 0,
     [](OneField &m) { m.value.s = kEqualText; }, 6, kDefaultText},
    {"optional string null", 1, OPT, QUIRE_TYPE_STRING, 0, [](OneField &) {}, 0},
    {"optional string ignores has-flag", 1, OPT, QUIRE_TYPE_STRING, 0,
     [](OneField &m) { m.presence = 1; }, 0},
    // Emission rule: implicit and the empty-value test.
    {"implicit 0", 1, IMP, QUIRE_TYPE_INT32, 0, [](OneField &) {}, 0},
    {"implicit int64 high bits", 1, IMP, QUIRE_TYPE_INT64, 0,
     [](OneField &m) { m.value.u64 = uint64_t{1} << 40; }, 7},
    {"implicit float -0", 1, IMP, QUIRE_TYPE_FLOAT, 0, [](OneField &m) { m.value.f = -0.0f; }, 5},
    {"implicit double -0", 1, IMP, QUIRE_TYPE_DOUBLE, 0, [](OneField &m) { m.value.d = -0.0; }, 9},
    {"implicit double +0", 1, IMP, QUIRE_TYPE_DOUBLE, 0, [](OneField &m) { m.value.d = 0.0; }, 0},
    {"implicit float NaN", 1, IMP, QUIRE_TYPE_FLOAT, 0,
     [](OneField &m) { m.value.f = std::nanf(""); }, 5},
    {"implicit double NaN", 1, IMP, QUIRE_TYPE_DOUBLE, 0,
     [](OneField &m) { m.value.d = std::nan(""); }, 9},
    {"implicit empty text", 1, IMP, QUIRE_TYPE_STRING, 0, [](OneField &m) { m.value.s = ""; }, 0},
    {"implicit bytes len 0", 1, IMP, QUIRE_TYPE_BYTES, 0,
     [](OneField &m) { m.value.bytes.data = reinterpret_cast<uint8_t *>(&m); }, 0},
    {"implicit message null", 1, IMP, QUIRE_TYPE_MESSAGE, 0, [](OneField &) {}, 0},
    // Emission rule: oneof members.
    {"oneof selected zero", 5, OPT, QUIRE_TYPE_INT32, ONEOF, [](OneField &m) { m.presence = 5; },
     2},
    {"oneof selected empty text", 5, IMP, QUIRE_TYPE_STRING, ONEOF,
     [](OneField &m) {
       // A case word equal to the field number selects this member, which is then emitted even
       // when empty, unlike the implicit empty text.
       m.presence = 5;
       m.value.s = "";
     },
     2},
    {"oneof selected null text", 5, IMP, QUIRE_TYPE_STRING, ONEOF,
     [](OneField &m) { m.presence = 5; }, 0},
    {"oneof selected default text", 5, IMP, QUIRE_TYPE_STRING, ONEOF,
     [](OneField &m) {
       // Selected, but pointing at the default itself, so nothing is emitted, just as for a null
       // text.
       m.presence = 5;
       m.value.s = kDefaultText;
     },
     0, kDefaultText},
    {"oneof other member", 5, OPT, QUIRE_TYPE_INT32, ONEOF,
     [](OneField &m) {
       // The case names member 6, so member 5 is skipped whatever its value.
       m.presence = 6;
       m.value.i32 = 1;
     },
     0},
    {"oneof none", 5, OPT, QUIRE_TYPE_INT32, ONEOF, [](OneField &m) { m.value.i32 = 1; }, 0},
    // Repeated and packed.
    {"repeated count 0", 4, REP, QUIRE_TYPE_INT32, PACKED, [](OneField &) {}, 0},
    {"packed ints", 4, REP, QUIRE_TYPE_INT32, PACKED,
     [](OneField &m) {
       // Packed elements share one tag and one length prefix.
       m.count = 3;
       m.value.array = kInts;
     },
     8},
    {"unpacked ints", 4, REP, QUIRE_TYPE_INT32, 0,
     [](OneField &m) {
       // Without the packed flag, each element carries its own tag.
       m.count = 3;
       m.value.array = kInts;
     },
     9},
    {"packed doubles", 1, REP, QUIRE_TYPE_DOUBLE, PACKED,
     [](OneField &m) {
       m.count = 3;
       m.value.array = kDoubles;
     },
     26},
    {"packed -1s", 1, REP, QUIRE_TYPE_INT32, PACKED,
     [](OneField &m) {
       m.count = 2;
       m.value.array = kMinusOnes;
     },
     22},
    {"packed bools", 9, REP, QUIRE_TYPE_BOOL, PACKED,
     [](OneField &m) {
       m.count = 3;
       m.value.array = kBools;
     },
     5},
    {"repeated strings with null", 1, REP, QUIRE_TYPE_STRING, 0,
     [](OneField &m) {
       m.count = 2;
       m.value.array = kTexts;
     },
     6},
    {"packed flag on strings", 1, REP, QUIRE_TYPE_STRING, PACKED,
     [](OneField &m) {
       m.count = 2;
       m.value.array = kTexts;
     },
     2},
    {"repeated type 17", 1, REP, 17, 0,
     [](OneField &m) {
       // With an element type the size code does not know, the count alone emits nothing.
       m.count = 2;
       m.value.array = kTexts;
     },
     0},
};

// A fresh type and message for each row, so no row sees another row's values.
TEST(PackedSize, Table) {
  for (const Row &row : kRows) {
    OneFieldType type(row.number, row.label, row.type, row.flags, row.default_value);
    OneField m = type.make();
    row.set(m);
    EXPECT_EQ(quire_message_get_packed_size(&m.base), row.expected) << row.name;
  }
}

// The inner message is tag 1 + two-byte 150 = 3; the outer one is tag 1 + length 1 + 3 = 5.
TEST(PackedSize, NestedMessageIsMeasuredWithItsPrefix) {
  OneFieldType inner(1, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_INT32);
  OneField inner_message = inner.make();
  inner_message.value.i32 = 150;
  OneFieldType outer(3, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_MESSAGE, 0, nullptr, &inner.descriptor);
  OneField outer_message = outer.make();
  outer_message.value.m = &inner_message.base;
  EXPECT_EQ(quire_message_get_packed_size(&outer_message.base), 5u);
}

TEST(PackedSize, NothingWrittenMeasuresZero) {
  OneFieldType type(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  OneField m = type.make();
  EXPECT_EQ(quire_message_get_packed_size(&m.base), 0u);
}

// The raw bytes already include the length prefix 2, so each unknown field adds only its tag.
// Field 5 has a one-byte tag (1 + 3 = 4), and field 16 has a two-byte tag (2 + 3 = 5).
TEST(PackedSize, UnknownFieldsAddTagAndRawLength) {
  OneFieldType type(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32);
  uint8_t raw[3] = {2, 'a', 'b'};
  quire_unknown_field unknown[2] = {{5, 2, 3, raw}, {16, 2, 3, raw}};
  OneField m = type.make();
  m.base.unknown_field_count = 2;
  m.base.unknown_fields = unknown;
  EXPECT_EQ(quire_message_get_packed_size(&m.base), 4u + 5u);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Version, the per-type tables and initialisation of message structs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/init.h"
#include "core/tables.h"
#include "quire.h"

namespace {

using quire::detail::element_size;
using quire::detail::message_init_generic;
using quire::detail::min_wire_size;

// The text and the number give the same version: 1.5.2 becomes 1·1000000 + 5·1000 + 2 = 1005002.
// quire_empty_string is an array of exactly one byte, the terminating NUL.
TEST(Version, TextAndNumberAgree) {
  EXPECT_STREQ(quire_version(), "1.5.2");
  EXPECT_EQ(quire_version_number(), 1005002u);
  EXPECT_EQ(sizeof quire_empty_string, 1u);
  EXPECT_EQ(quire_empty_string[0], '\0');
}

// Both tables are indexed by type code 0 to 16. element_size is the size of one element in the
// struct, so the last three codes are a pointer, a quire_binary_data and a pointer. min_wire_size
// is the fewest bytes one element can take on the wire.
TEST(Tables, ElementAndMinimumWireSizes) {
  const size_t elements[] = {4,
                             4,
                             4,
                             8,
                             8,
                             8,
                             4,
                             4,
                             8,
                             8,
                             4,
                             8,
                             4,
                             4,
                             sizeof(char *),
                             sizeof(quire_binary_data),
                             sizeof(void *)};
  const uint32_t minimums[] = {1, 1, 4, 1, 1, 8, 1, 4, 1, 8, 4, 8, 1, 1, 1, 1, 1};
  for (uint32_t code = 0; code < 17; ++code) {
    EXPECT_EQ(element_size(code), elements[code]) << code;
    EXPECT_EQ(min_wire_size(code), minimums[code]) << code;
  }
  // Any code outside 0 to 16 gives an element size of 0 and a minimum wire size of 1.
  for (uint32_t code : {17u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(element_size(code), 0u);
    EXPECT_EQ(min_wire_size(code), 1u);
  }
}

// Every scalar type, a string, bytes, a message and a repeated field, two members of a oneof.
struct Defaults {
  quire_message base;
  // This is the presence flag of field 1, and field 1 is the only field here with a flag of its
  // own.
  quire_boolean has_i32;
  int32_t i32;
  double d;
  float f;
  const char *s;
  quire_binary_data bytes;
  const quire_message *m;
  size_t n_rep;
  int32_t *rep;
  // This one case word is the presence word of both oneof fields 8 and 9, which also share the
  // union below.
  uint32_t choice_case;
  union {
    int64_t a;
    int32_t b;
  } choice;
  uint64_t no_default;
};

// The defaults are referenced by address from the field descriptors; the test checks pointer
// equality for the string, the bytes and the message.
const int32_t kMinusFive = -5;
const double kPi = 3.141592653589793;
const float kHalf = 0.5f;
const char kText[] = "hello";
const uint8_t kRaw[] = {1, 0, 2};
const quire_binary_data kBytes = {3, const_cast<uint8_t *>(kRaw)};
const quire_message kNested = {};
const int64_t kOneofA = 0x0102030405060708;
const int32_t kOneofB = 9;

// Builds a field descriptor in positional order: the member name as text, number, label, type,
// presence offset, member offset, then nullptr, the default, the flags, 0, nullptr and nullptr.
#define FIELD(n, lbl, t, presence, member, dflt, flg)                                           \
  quire_field_descriptor {                                                                      \
#member, n, lbl, t, presence, static_cast < uint32_t>(offsetof(Defaults, member)), nullptr, \
        dflt, flg, 0, nullptr, nullptr                                                          \
  }

// A presence offset of 0 is given to the fields that have no presence word.
const quire_field_descriptor kDefaultFields[] = {
    FIELD(1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, offsetof(Defaults, has_i32), i32, &kMinusFive,
          0),
    FIELD(2, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_DOUBLE, 0, d, &kPi, 0),
    FIELD(3, QUIRE_LABEL_IMPLICIT, QUIRE_TYPE_FLOAT, 0, f, &kHalf, 0),
    FIELD(4, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_STRING, 0, s, kText, 0),
    FIELD(5, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_BYTES, 0, bytes, &kBytes, 0),
    FIELD(6, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, 0, m, &kNested, 0),
    FIELD(7, QUIRE_LABEL_REPEATED, QUIRE_TYPE_INT32, offsetof(Defaults, n_rep), rep, &kMinusFive,
          0),
    FIELD(8, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT64, offsetof(Defaults, choice_case), choice,
          &kOneofA, QUIRE_FIELD_FLAG_ONEOF),
    FIELD(9, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_INT32, offsetof(Defaults, choice_case), choice,
          &kOneofB, QUIRE_FIELD_FLAG_ONEOF),
    FIELD(10, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_UINT64, 0, no_default, nullptr, 0),
};

// Fills in only the magic, instance size and field table, leaving the name, number ranges and name
// order zeroed; these tests pass it only to init functions.
quire_message_descriptor defaults_descriptor(const quire_field_descriptor *fields, uint32_t count) {
  quire_message_descriptor d{};
  d.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
  d.instance_size = sizeof(Defaults);
  d.field_count = count;
  d.fields = fields;
  return d;
}

// The struct is filled with 0xA5 first and then compared bytewise, padding included, against an
// all-zero struct carrying only the descriptor. This shows that init clears every byte when no
// field has a default.
TEST(GenericInit, WithoutDefaultsOnlyTheDescriptorIsSet) {
  quire_field_descriptor fields[std::size(kDefaultFields)];
  std::memcpy(fields, kDefaultFields, sizeof fields);
  for (auto &f : fields)
    f.default_value = nullptr;
  quire_message_descriptor d = defaults_descriptor(fields, std::size(fields));
  Defaults m;
  std::memset(&m, 0xA5, sizeof m);
  message_init_generic(d, &m);
  Defaults expected;
  std::memset(&expected, 0, sizeof expected);
  expected.base.descriptor = &d;
  EXPECT_EQ(std::memcmp(&m, &expected, sizeof m), 0);
}

// Each default is copied into its member, while the presence words (has_i32 and choice_case) stay
// 0.
TEST(GenericInit, CopiesDefaultsWithoutMarkingThemPresent) {
  quire_message_descriptor d = defaults_descriptor(kDefaultFields, std::size(kDefaultFields));
  Defaults m;
  std::memset(&m, 0xA5, sizeof m);
  message_init_generic(d, &m);
  EXPECT_EQ(m.base.descriptor, &d);
  EXPECT_EQ(m.base.unknown_field_count, 0u);
  EXPECT_EQ(m.base.unknown_fields, nullptr);
  EXPECT_EQ(m.i32, -5);
  EXPECT_EQ(m.has_i32, 0);
  EXPECT_EQ(m.d, kPi);
  EXPECT_EQ(m.f, 0.5f);
  EXPECT_EQ(m.s, kText);  // the very reference, not a copy
  EXPECT_EQ(m.bytes.len, 3u);
  EXPECT_EQ(m.bytes.data, kRaw);
  EXPECT_EQ(m.m, &kNested);
  EXPECT_EQ(m.n_rep, 0u);  // repeated fields never take a default
  EXPECT_EQ(m.rep, nullptr);
  // Both oneof members write the shared storage in field order; the later one stays.
  EXPECT_EQ(m.choice.b, 9);
  EXPECT_EQ(m.choice_case, 0u);
  EXPECT_EQ(m.no_default, 0u);
}

// Bumps no_default, so the test can count how often the descriptor's init hook runs.
void counting_init(quire_message *message) {
  static_cast<Defaults *>(static_cast<void *>(message))->no_default += 1;
}

// m starts zeroed, and field 10 has no default. A final value of 1 therefore shows that the hook
// ran once and that nothing cleared the member after it.
TEST(MessageInit, CallsTheDescriptorsInit) {
  quire_message_descriptor d = defaults_descriptor(kDefaultFields, std::size(kDefaultFields));
  d.init = counting_init;
  Defaults m{};
  quire_message_init(&d, &m);
  EXPECT_EQ(m.no_default, 1u);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Lookups by name (one binary search shared by fields, enum values and methods) and by number
// (the range lookup). Every by-name kind is driven through the same table of keys over indexes of
// 0 to 5 names, with the described arrays stored in another order than the names so that a result
// reached without going through the index is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quire.h"

namespace {

const char *const kNames[] = {"bb", "dd", "ff", "hh", "jj"};

// Keys that match none of the first n names: before, between, after, case, prefix and extension.
const char *const kMisses[] = {"",   "a",  "b",   "bbb", "BB", "Bb",  "cc",
                               "dD", "ee", "ggg", "ii",  "j",  "jjj", "zz"};

// The descriptors of one kind, holding the first n names. The arrays are stored in reverse name
// order: name j lives at array position n - 1 - j.
struct Fields {
  std::vector<quire_field_descriptor> fields;
  std::vector<uint32_t> by_name;
  quire_message_descriptor descriptor{};

  explicit Fields(uint32_t n) : fields(n), by_name(n) {
    for (uint32_t j = 0; j < n; ++j) {
      fields[n - 1 - j].name = kNames[j];
      by_name[j] = n - 1 - j;
    }
    for (uint32_t i = 0; i < n; ++i)
      fields[i].number = i + 1;
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.field_count = n;
    descriptor.fields = fields.data();
    descriptor.field_order_by_name = by_name.data();
  }
  const void *find(const char *key) const {
    return quire_message_descriptor_get_field_by_name(&descriptor, key);
  }
  const void *element(uint32_t i) const { return &fields[i]; }
};

struct Enum {
  std::vector<quire_enum_value> values;
  std::vector<quire_enum_value_index> index;
  quire_enum_descriptor descriptor{};

  explicit Enum(uint32_t n) : values(n), index(n) {
    for (uint32_t j = 0; j < n; ++j) {
      values[n - 1 - j].name = kNames[j];
      index[j] = {kNames[j], n - 1 - j};
    }
    descriptor.values = values.data();
    descriptor.name_index_count = n;
    descriptor.name_index = index.data();
  }
  const void *find(const char *key) const {
    return quire_enum_descriptor_get_value_by_name(&descriptor, key);
  }
  const void *element(uint32_t i) const { return &values[i]; }
};

struct Service {
  std::vector<quire_method_descriptor> methods;
  std::vector<uint32_t> by_name;
  quire_service_descriptor descriptor{};

  explicit Service(uint32_t n) : methods(n), by_name(n) {
    for (uint32_t j = 0; j < n; ++j) {
      methods[n - 1 - j].name = kNames[j];
      by_name[j] = n - 1 - j;
    }
    descriptor.method_count = n;
    descriptor.methods = methods.data();
    descriptor.method_order_by_name = by_name.data();
  }
  const void *find(const char *key) const {
    return quire_service_descriptor_get_method_by_name(&descriptor, key);
  }
  const void *element(uint32_t i) const { return &methods[i]; }
};

template <class Index>
void expect_name_search(const char *kind) {
  for (uint32_t n = 0; n <= 5; ++n) {
    const Index index(n);
    for (uint32_t j = 0; j < n; ++j) {
      EXPECT_EQ(index.find(kNames[j]), index.element(n - 1 - j))
          << kind << ", n " << n << ", " << kNames[j];
      // Names compare by content, not by address.
      const std::string copy = kNames[j];
      EXPECT_EQ(index.find(copy.c_str()), index.element(n - 1 - j)) << kind << ", copy";
    }
    for (uint32_t j = n; j < 5; ++j) {
      EXPECT_EQ(index.find(kNames[j]), nullptr) << kind << ", n " << n << ", " << kNames[j];
    }
    for (const char *key : kMisses) {
      EXPECT_EQ(index.find(key), nullptr) << kind << ", n " << n << ", key \"" << key << "\"";
    }
  }
  // With nothing to compare against, the key is never read and may be null.
  EXPECT_EQ(Index(0).find(nullptr), nullptr) << kind;
}

TEST(LookupByName, EveryNameFoundAndEveryOtherKeyMissedForIndexesOfZeroToFive) {
  expect_name_search<Fields>("field");
  expect_name_search<Enum>("enum value");
  expect_name_search<Service>("method");
}

TEST(LookupByName, NullDescriptorOrNullIndexGivesNull) {
  EXPECT_EQ(quire_message_descriptor_get_field_by_name(nullptr, "bb"), nullptr);
  EXPECT_EQ(quire_enum_descriptor_get_value_by_name(nullptr, "bb"), nullptr);
  EXPECT_EQ(quire_service_descriptor_get_method_by_name(nullptr, "bb"), nullptr);

  Fields f(3);
  f.descriptor.field_order_by_name = nullptr;
  EXPECT_EQ(quire_message_descriptor_get_field_by_name(&f.descriptor, "bb"), nullptr);
  Enum e(3);
  e.descriptor.name_index = nullptr;
  EXPECT_EQ(quire_enum_descriptor_get_value_by_name(&e.descriptor, "bb"), nullptr);
  Service s(3);
  s.descriptor.method_order_by_name = nullptr;
  EXPECT_EQ(quire_service_descriptor_get_method_by_name(&s.descriptor, "bb"), nullptr);
}

// Byte order, not locale or signedness of char: a name with a byte above 0x7F sorts after 'z'.
TEST(LookupByName, HighBytesSortAfterAscii) {
  const char *const names[] = {"a", "z", "\xc3\xa9"};
  quire_field_descriptor fields[3] = {};
  for (int i = 0; i < 3; ++i)
    fields[i].name = names[i];
  const uint32_t by_name[] = {0, 1, 2};
  quire_message_descriptor d{};
  d.field_count = 3;
  d.fields = fields;
  d.field_order_by_name = by_name;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(quire_message_descriptor_get_field_by_name(&d, names[i]), &fields[i]) << i;
  }
}

// Fields numbered 1, 2, 3, 7, 8, 100; names in another order than numbers.
struct NumberedFields {
  quire_field_descriptor fields[6] = {};
  const char *names[6] = {"f", "b", "e", "a", "d", "c"};
  uint32_t numbers[6] = {1, 2, 3, 7, 8, 100};
  uint32_t by_name[6] = {3, 1, 5, 4, 2, 0};
  quire_int_range ranges[4] = {{1, 0}, {7, 3}, {100, 5}, {0, 6}};
  quire_message_descriptor descriptor{};

  NumberedFields() {
    for (int i = 0; i < 6; ++i) {
      fields[i].name = names[i];
      fields[i].number = numbers[i];
    }
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.field_count = 6;
    descriptor.fields = fields;
    descriptor.field_order_by_name = by_name;
    descriptor.range_count = 3;
    descriptor.number_ranges = ranges;
  }
};

TEST(LookupByNumber, FieldByNumberIsTheElementFoundByName) {
  NumberedFields f;
  for (int i = 0; i < 6; ++i) {
    const quire_field_descriptor *by_number =
        quire_message_descriptor_get_field(&f.descriptor, f.numbers[i]);
    EXPECT_EQ(by_number, &f.fields[i]) << f.numbers[i];
    EXPECT_EQ(quire_message_descriptor_get_field_by_name(&f.descriptor, f.names[i]), by_number)
        << f.names[i];
  }
}

TEST(LookupByNumber, FieldNumbersOutsideEveryRunGiveNull) {
  NumberedFields f;
  for (uint32_t number : {0u, 4u, 6u, 9u, 50u, 99u, 101u, 0x80000001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(quire_message_descriptor_get_field(&f.descriptor, number), nullptr) << number;
  }
  f.descriptor.range_count = 0;
  for (uint32_t number : {1u, 7u, 100u}) {
    EXPECT_EQ(quire_message_descriptor_get_field(&f.descriptor, number), nullptr) << number;
  }
}

// Values -5, -4, -1, 0, 3 and INT32_MAX; the name index lists them in an order of its own.
TEST(LookupByNumber, EnumValuesIncludingNegativeOnesAndTheirNames) {
  const quire_enum_value values[] = {{"NEG_FIVE", "NEG_FIVE", -5}, {"NEG_FOUR", "NEG_FOUR", -4},
                                     {"NEG_ONE", "NEG_ONE", -1},   {"ZERO", "ZERO", 0},
                                     {"THREE", "THREE", 3},        {"MAX", "MAX", INT32_MAX}};
  std::vector<quire_enum_value_index> index;
  for (uint32_t i = 0; i < 6; ++i)
    index.push_back({values[i].name, i});
  std::sort(index.begin(), index.end(),
            [](const auto &a, const auto &b) { return std::strcmp(a.name, b.name) < 0; });
  const quire_int_range ranges[] = {{-5, 0}, {-1, 2}, {3, 4}, {INT32_MAX, 5}, {0, 6}};
  quire_enum_descriptor d{};
  d.values = values;
  d.name_index_count = 6;
  d.name_index = index.data();
  d.range_count = 4;
  d.number_ranges = ranges;

  for (const quire_enum_value &v : values) {
    EXPECT_EQ(quire_enum_descriptor_get_value(&d, v.value), &v) << v.value;
    EXPECT_EQ(quire_enum_descriptor_get_value_by_name(&d, v.name), &v) << v.name;
  }
  for (int32_t missing : {INT32_MIN, -6, -3, -2, 1, 2, 4, INT32_MAX - 1}) {
    EXPECT_EQ(quire_enum_descriptor_get_value(&d, missing), nullptr) << missing;
  }
  d.range_count = 0;
  EXPECT_EQ(quire_enum_descriptor_get_value(&d, 0), nullptr);
}

}  // namespace

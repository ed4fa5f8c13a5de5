/* SPDX-License-Identifier: MIT */
// A one-field message for table-driven tests: the field's member, its companion word and a
// repeated count all live in one struct, and the descriptor is built per case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quire.h"

namespace quire::testing {

struct OneField {
  quire_message base;
  uint32_t presence;  // has-flag or case word
  size_t count;       // element count of a repeated field
  union {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f;
    double d;
    quire_boolean b;
    const char *s;
    quire_binary_data bytes;
    const quire_message *m;
    const void *array;
  } value;
};

// Owns the field and range table that a OneField descriptor points at.
struct OneFieldType {
  quire_field_descriptor field{};
  quire_int_range ranges[2]{};
  uint32_t by_name[1] = {0};
  quire_message_descriptor descriptor{};

  OneFieldType(uint32_t number, uint32_t label, uint32_t type, uint32_t flags = 0,
               const void *default_value = nullptr, const void *type_descriptor = nullptr) {
    field.name = "value";
    field.number = number;
    field.label = label;
    field.type = type;
    field.flags = flags;
    field.offset = offsetof(OneField, value);
    field.default_value = default_value;
    field.type_descriptor = type_descriptor;
    if (label == QUIRE_LABEL_REPEATED) {
      field.presence_offset = offsetof(OneField, count);
    } else if (label == QUIRE_LABEL_OPTIONAL || (flags & QUIRE_FIELD_FLAG_ONEOF) != 0) {
      field.presence_offset = offsetof(OneField, presence);
    }
    ranges[0] = {static_cast<int32_t>(number), 0};
    ranges[1] = {0, 1};
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.name = "test.OneField";
    descriptor.instance_size = sizeof(OneField);
    descriptor.field_count = 1;
    descriptor.fields = &field;
    descriptor.field_order_by_name = by_name;
    descriptor.range_count = 1;
    descriptor.number_ranges = ranges;
  }
  OneFieldType(const OneFieldType &) = delete;
  OneFieldType &operator=(const OneFieldType &) = delete;

  OneField make() const {
    OneField m{};
    m.base.descriptor = &descriptor;
    return m;
  }
};

}  // namespace quire::testing

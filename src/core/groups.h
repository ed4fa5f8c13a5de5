// SPDX-License-Identifier: MIT
// Which fields of a type are groups, and whether the type takes group wire types at all: both read
// from the descriptor's extras, so a descriptor without them (written by hand, or by a generator
// that predates groups) rejects wire types 3 and 4 exactly as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

// The per-field marks, or null; valid only when takes_groups() holds.
inline const uint8_t *group_marks(const quire_message_descriptor &descriptor) {
  const quire_message_extras *extras = descriptor.extras;
  if (extras == nullptr ||
      extras->size < offsetof(quire_message_extras, group_fields) + sizeof extras->group_fields)
    return nullptr;
  return extras->group_fields;
}

// Whether the type keeps an unknown group as an unknown field instead of failing on it.
inline bool takes_groups(const quire_message_descriptor &descriptor) {
  const quire_message_extras *extras = descriptor.extras;
  return extras != nullptr &&
         extras->size >= offsetof(quire_message_extras, group_fields) + sizeof extras->group_fields;
}

// Whether the field at `index` (a position in descriptor.fields) is a message encoded as a group.
inline bool is_group_field(const quire_message_descriptor &descriptor, uint32_t index) {
  const uint8_t *marks = group_marks(descriptor);
  return marks != nullptr && marks[index] != 0 &&
         descriptor.fields[index].type == QUIRE_TYPE_MESSAGE;
}

inline bool is_group_field(const quire_message_descriptor &descriptor,
                           const quire_field_descriptor &field) {
  return is_group_field(descriptor, static_cast<uint32_t>(&field - descriptor.fields));
}

}  // namespace quire::detail

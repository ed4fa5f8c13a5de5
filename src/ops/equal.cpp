// SPDX-License-Identifier: MIT
// Equality of two trees as the encoders see them: a field counts only when the emission rule would
// write it, values compare by their bits (a float's too, so NaN equals itself and -0.0 is not 0.0),
// a map compares as the map a decoder would build (order ignored, the last entry of a key wins),
// and unknown fields compare by their bytes in order.
#include <cstring>

#include "core/allocator.h"
#include "core/emission.h"
#include "core/field_class.h"
#include "core/layout.h"
#include "core/tables.h"
#include "reflect/map_entry.h"

namespace quire::detail {
namespace {

bool messages_equal(const quire_message *a, const quire_message *b);

// A missing message and one that writes nothing encode alike.
bool writes_nothing(const quire_message *message) {
  if (message->unknown_field_count != 0) return false;
  const quire_message_descriptor &descriptor = *message->descriptor;
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    if (is_repeated(field.label) ? element_count(message, field) != 0
                                 : field_is_emitted(message, field))
      return false;
  }
  return true;
}

const char *text_or_empty(const void *member) {
  const char *text = *static_cast<const char *const *>(member);
  return text != nullptr ? text : "";
}

// One value of `type` (a singular member or one array element).
bool values_equal(uint32_t type, const void *a, const void *b) {
  switch (type) {
    case QUIRE_TYPE_BOOL:
      return (*static_cast<const quire_boolean *>(a) != 0) ==
             (*static_cast<const quire_boolean *>(b) != 0);
    case QUIRE_TYPE_STRING:
      return std::strcmp(text_or_empty(a), text_or_empty(b)) == 0;
    case QUIRE_TYPE_BYTES: {
      const auto &x = *static_cast<const quire_binary_data *>(a);
      const auto &y = *static_cast<const quire_binary_data *>(b);
      return x.len == y.len && (x.len == 0 || std::memcmp(x.data, y.data, x.len) == 0);
    }
    case QUIRE_TYPE_MESSAGE:
      return messages_equal(*static_cast<const quire_message *const *>(a),
                            *static_cast<const quire_message *const *>(b));
    default:
      return std::memcmp(a, b, element_size(type)) == 0;
  }
}

const void *element(const void *array, uint32_t type, size_t index) {
  return static_cast<const char *>(array) + index * element_size(type);
}

bool arrays_equal(const quire_field_descriptor &field, const void *a, const void *b, size_t count) {
  if (!owns_blocks(field.type) && field.type != QUIRE_TYPE_BOOL)
    return std::memcmp(a, b, count * element_size(field.type)) == 0;
  for (size_t i = 0; i < count; ++i)
    if (!values_equal(field.type, element(a, field.type, i), element(b, field.type, i)))
      return false;
  return true;
}

// A map entry's key or value member; a missing entry reads as an entry holding nothing.
bool entry_members_equal(const quire_field_descriptor *member, const quire_message *a,
                         const quire_message *b) {
  if (member == nullptr) return true;
  return values_equal(member->type, member_address(a, member->offset),
                      member_address(b, member->offset));
}

bool entries_keys_equal(const quire_field_descriptor &key, const quire_message *x,
                        const quire_message *y) {
  return entry_members_equal(&key, x, y);
}

// The last of `count` entries whose key is the probe's, or null.
const quire_message *last_with_key(const quire_field_descriptor &key,
                                   const quire_message *const *entries, size_t count,
                                   const quire_message *probe) {
  const quire_message *found = nullptr;
  for (size_t i = 0; i < count; ++i)
    if (entries_keys_equal(key, entries[i], probe)) found = entries[i];
  return found;
}

bool maps_equal(const quire_field_descriptor &field, const quire_message *const *a, size_t count_a,
                const quire_message *const *b, size_t count_b) {
  const auto &entry_type = *static_cast<const quire_message_descriptor *>(field.type_descriptor);
  const quire_field_descriptor *key = map_key_field(entry_type);
  const quire_field_descriptor *value = map_value_field(entry_type);
  // quire_message_equal takes no allocator: a map of more than MapOrder's inline room sorts in a
  // block from the default allocator, and compares by search (no block) when it cannot be had.
  const quire_allocator &scratch = allocator_or_default(nullptr);
  MapOrder order_a(scratch), order_b(scratch);
  const quire_error built_a = order_a.build(a, count_a);
  const quire_error built_b = order_b.build(b, count_b);
  if (built_a == QUIRE_ERROR_INVALID_MESSAGE || built_b == QUIRE_ERROR_INVALID_MESSAGE ||
      key == nullptr) {
    // A null entry: no map a decoder could build; compare as the list it is.
    return count_a == count_b && arrays_equal(field, a, b, count_a);
  }
  if (built_a == QUIRE_OK && built_b == QUIRE_OK) {
    // Both in key order, one entry per key.
    if (order_a.size() != order_b.size()) return false;
    for (size_t i = 0; i < order_a.size(); ++i) {
      const quire_message *x = a[order_a[i]];
      const quire_message *y = b[order_b[i]];
      if (!entry_members_equal(key, x, y) || !entry_members_equal(value, x, y)) return false;
    }
    return true;
  }
  // No memory to sort a large map: the same answer by search, without allocating.
  size_t keys_a = 0, keys_b = 0;
  for (size_t i = 0; i < count_a; ++i) {
    if (last_with_key(*key, a + i + 1, count_a - i - 1, a[i]) != nullptr) continue;
    ++keys_a;
    const quire_message *match = last_with_key(*key, b, count_b, a[i]);
    if (match == nullptr || !entry_members_equal(value, a[i], match)) return false;
  }
  for (size_t i = 0; i < count_b; ++i)
    if (last_with_key(*key, b + i + 1, count_b - i - 1, b[i]) == nullptr) ++keys_b;
  return keys_a == keys_b;
}

bool field_equal(const quire_field_descriptor &field, const quire_message *a,
                 const quire_message *b) {
  if (is_repeated(field.label)) {
    const size_t count_a = element_count(a, field), count_b = element_count(b, field);
    const void *array_a = member_at<const void *>(a, field.offset);
    const void *array_b = member_at<const void *>(b, field.offset);
    if (is_map_field(field))
      return maps_equal(field, static_cast<const quire_message *const *>(array_a), count_a,
                        static_cast<const quire_message *const *>(array_b), count_b);
    return count_a == count_b && (count_a == 0 || arrays_equal(field, array_a, array_b, count_a));
  }
  const bool written_a = field_is_emitted(a, field), written_b = field_is_emitted(b, field);
  if (written_a != written_b) return false;
  return !written_a ||
         values_equal(field.type, member_address(a, field.offset), member_address(b, field.offset));
}

bool messages_equal(const quire_message *a, const quire_message *b) {
  if (a == b) return true;
  if (a == nullptr) return writes_nothing(b);
  if (b == nullptr) return writes_nothing(a);
  if (a->descriptor != b->descriptor) return false;
  const quire_message_descriptor &descriptor = *a->descriptor;
  for (uint32_t i = 0; i < descriptor.field_count; ++i)
    if (!field_equal(descriptor.fields[i], a, b)) return false;
  if (a->unknown_field_count != b->unknown_field_count) return false;
  for (uint32_t i = 0; i < a->unknown_field_count; ++i) {
    const quire_unknown_field &x = a->unknown_fields[i], &y = b->unknown_fields[i];
    if (x.tag != y.tag || x.wire_type != y.wire_type || x.len != y.len ||
        (x.len != 0 && std::memcmp(x.data, y.data, x.len) != 0))
      return false;
  }
  return true;
}

}  // namespace
}  // namespace quire::detail

extern "C" quire_boolean quire_message_equal(const quire_message *a, const quire_message *b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->descriptor == nullptr || a->descriptor != b->descriptor) return 0;
  return quire::detail::messages_equal(a, b) ? 1 : 0;
}

// SPDX-License-Identifier: MIT
// Lookup by name, the one home for it: fields by declared and by JSON name, enum values by every
// name (aliases too), Any types in a caller's registry. Every lookup is a binary search over a
// name index in strcmp order, so its cost is logarithmic in the schema whatever the input; the
// public by-name functions and both text parsers go through here.
//
// Generated descriptors carry sorted indexes of declared field names (field_order_by_name) and of
// enum value names including aliases (name_index). JSON names and registries come without one:
// a parse sorts them once, into memory from its scratch allocator, the first time it needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quire.h"

namespace quire::detail {

inline constexpr uint32_t kNoPosition = UINT32_MAX;

// strcmp's order between a NUL-terminated name and the `len` bytes at `key` (which may hold a NUL:
// it then sorts after the name that ends there).
inline int compare_name(const char *name, const char *key, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char a = static_cast<unsigned char>(name[i]);
    const unsigned char b = static_cast<unsigned char>(key[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return -1;
  }
  return name[len] == '\0' ? 0 : 1;
}

// compare_name() against the key in ASCII lower case.
inline int compare_name_lowered(const char *name, const char *key, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    const unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(key[i]);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return -1;
  }
  return name[len] == '\0' ? 0 : 1;
}

// Whether the NUL-terminated `name` is exactly the `len` bytes at `key`.
inline bool name_is(const char *name, const char *key, size_t len) {
  return compare_name(name, key, len) == 0;
}

// Position in a name index of `count` entries whose entry is named by the key, or kNoPosition.
// `name_at(p)` gives the name of the entry at position p. The window halves on every probe; with
// count 0 no name is compared.
template <int (*kCompare)(const char *, const char *, size_t) = compare_name, class NameAt>
uint32_t find_name(uint32_t count, const char *key, size_t len, NameAt name_at) {
  uint32_t start = 0;
  while (count > 1) {
    const uint32_t half = count / 2;
    const uint32_t mid = start + half;
    const int order = kCompare(name_at(mid), key, len);
    if (order == 0) return mid;
    if (order < 0) {
      start = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (count == 0) return kNoPosition;
  return kCompare(name_at(start), key, len) == 0 ? start : kNoPosition;
}

// The field declared with the name, or null. A descriptor written by hand without a name index is
// searched field by field.
const quire_field_descriptor *field_by_name(const quire_message_descriptor &descriptor,
                                            const char *name, size_t len);

// The name the text format gives a field: the declared name, but for a group the name of its type,
// which is the group's name as the schema spells it (`Data` for `optional group Data = 1`, whose
// field is `data`), as libprotobuf's text format writes and reads it.
struct TextName {
  const char *name;
  size_t len;
};
TextName field_text_name(const quire_message_descriptor &descriptor,
                         const quire_field_descriptor &field);

// The field the text format names so, or null: a declared name that is not a group's, or a group's
// type name (a group's declared name is refused, as libprotobuf refuses it). A group is found by
// its declared name, which is the type name in lower case, so the cost is that of field_by_name().
const quire_field_descriptor *field_by_text_name(const quire_message_descriptor &descriptor,
                                                 const char *name, size_t len);

// The value named by any of its names (an alias included), or null. An enum without a name index
// is searched value by value (first names only).
const quire_enum_value *enum_value_by_name(const quire_enum_descriptor &type, const char *name,
                                           size_t len);

// Sorted name indexes a parse builds on demand: fields by JSON name per message type, and the Any
// registry by full name. Every block comes from the allocator and goes back when the object dies;
// a type's index is built once per parse, so the sorting costs O(S log S) for a schema of S
// fields, independent of the input's length. A type of at most kJsonNameScanLimit fields is
// searched name by name instead, which is cheaper than its index and as bounded per key.
inline constexpr uint32_t kJsonNameScanLimit = 16;
class NameIndexes {
 public:
  NameIndexes(const quire_allocator &allocator, const quire_message_descriptor *const *types,
              size_t type_count)
      : allocator_(allocator), types_(types), type_count_(type_count) {}
  ~NameIndexes();
  NameIndexes(const NameIndexes &) = delete;
  NameIndexes &operator=(const NameIndexes &) = delete;

  // The field whose JSON name is the key. False only when memory for the index ran out.
  bool field_by_json_name(const quire_message_descriptor &descriptor, const char *name, size_t len,
                          const quire_field_descriptor *&field);

  // The registry's type whose full name is the key (the first such entry when the registry names
  // a type twice). False only when memory for the index ran out.
  bool type_by_full_name(const char *name, size_t len, const quire_message_descriptor *&type);

 private:
  struct Slot {
    const quire_message_descriptor *descriptor;
    uint32_t *order;  // positions in fields, sorted by JSON name
  };
  const uint32_t *json_order(const quire_message_descriptor &descriptor, bool &no_memory);

  const quire_allocator &allocator_;
  const quire_message_descriptor *const *types_;
  size_t type_count_;
  // Open addressing on the descriptor's address; capacity a power of two, at most half full.
  Slot *slots_ = nullptr;
  size_t slot_capacity_ = 0;
  size_t slot_count_ = 0;
  // The registry's usable entries (positions in types_) in full-name order.
  uint32_t *registry_order_ = nullptr;
  size_t registry_count_ = 0;
  bool registry_ready_ = false;
};

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// Maps seen through reflection: which repeated fields are maps, an entry type's key and value
// fields, and a map's entries as a map (one per key, the last given, in key order). Printers and
// equality both walk maps this way, so it sits below both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"
#include "reflect/metadata.h"

namespace quire::detail {

inline const quire_message_descriptor *message_type(const quire_field_descriptor &field) {
  return static_cast<const quire_message_descriptor *>(field.type_descriptor);
}

// A repeated message field whose element type is a map entry (key = 1, value = 2).
inline bool is_map_field(const quire_field_descriptor &field) {
  if (field.label != QUIRE_LABEL_REPEATED || field.type != QUIRE_TYPE_MESSAGE) return false;
  const quire_format_metadata *format = format_metadata(*message_type(field));
  return format != nullptr && (format->flags & QUIRE_FORMAT_MAP_ENTRY) != 0;
}

// The key field (number 1) and value field (number 2) of a map entry type.
const quire_field_descriptor *map_key_field(const quire_message_descriptor &entry);
const quire_field_descriptor *map_value_field(const quire_message_descriptor &entry);

// The entries of one map in key order (as libprotobuf prints maps, so the output is
// deterministic, and as equality compares them), and one entry per key, the last one given, as
// decoding a map keeps the last. Small maps sort in place; larger ones borrow one block from the
// allocator given, so a print touches no heap the caller did not hand it.
class MapOrder {
 public:
  explicit MapOrder(const quire_allocator &allocator) : allocator_(allocator) {}
  MapOrder(const MapOrder &) = delete;
  MapOrder &operator=(const MapOrder &) = delete;
  ~MapOrder();

  // QUIRE_ERROR_INVALID_MESSAGE for a missing entry, QUIRE_ERROR_NO_MEMORY when the block for a
  // large map cannot be had.
  quire_error build(const quire_message *const *entries, size_t count);
  size_t size() const { return size_; }
  uint32_t operator[](size_t i) const { return order_[i]; }

 private:
  static constexpr size_t kInline = 32;
  const quire_allocator &allocator_;
  uint32_t inline_[kInline];
  uint32_t *order_ = inline_;
  size_t size_ = 0;
};

}  // namespace quire::detail

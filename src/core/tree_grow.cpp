// SPDX-License-Identifier: MIT
// The builders' half of the tree module (core/tree.h): texts copied in and arrays grown element by
// element, which only the text parsers and the operations on whole trees use. Kept apart from
// core/tree.cpp so that a static link that only decodes and frees leaves it out.
#include <bit>

#include "core/tree.h"

namespace quire::detail {

char *copy_text(const quire_allocator &allocator, const char *data, size_t len) {
  char *text = static_cast<char *>(allocator.alloc(allocator.context, len + 1));
  if (text == nullptr) return nullptr;
  if (len != 0) std::memcpy(text, data, len);
  text[len] = '\0';
  return text;
}

size_t appended_capacity(size_t count) {
  if (count == 0) return 0;
  return count <= 4 ? 4 : std::bit_ceil(count);
}

void *append_element(void *message, const quire_field_descriptor &field, size_t &capacity,
                     const quire_allocator &allocator) {
  const size_t size = element_size(field.type);
  size_t &count = element_count(message, field);
  void *&array = member_at<void *>(message, field.offset);
  if (count >= capacity) {
    const size_t room = count < 4 ? 4 : (count > SIZE_MAX / 2 ? SIZE_MAX : count * 2);
    void *grown = allocate_array(field.type, room, allocator);
    if (grown == nullptr) return nullptr;
    // An array can be non-null at count 0 when its elements were all taken back.
    if (array != nullptr) {
      std::memcpy(grown, array, count * size);
      allocator.free(allocator.context, array);
    }
    array = grown;
    capacity = room;
  }
  void *slot = static_cast<char *>(array) + count * size;
  std::memset(slot, 0, size);
  ++count;
  return slot;
}

void finish_array(void *message, const quire_field_descriptor &field, size_t &capacity,
                  const quire_allocator &allocator) {
  const size_t count = element_count(message, field);
  void *&array = member_at<void *>(message, field.offset);
  if (array == nullptr || count == capacity) return;
  void *exact = nullptr;
  if (count != 0) {
    exact = allocate_array(field.type, count, allocator);
    if (exact == nullptr) return;
    std::memcpy(exact, array, count * element_size(field.type));
  }
  allocator.free(allocator.context, array);
  array = exact;
  capacity = count;
}

}  // namespace quire::detail

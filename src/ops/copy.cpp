// SPDX-License-Identifier: MIT
// Deep copy. The copy starts as the source's bytes, so every scalar, has-flag, count and case word
// is right at once; then every reference the copy would share with the source is cut before the
// first block is allocated, so that at every failure the partial copy owns exactly what it holds
// and the one ownership rule (free_message) can release it.
#include <cstring>

#include "core/allocator.h"
#include "core/emission.h"
#include "core/field_class.h"
#include "core/layout.h"
#include "core/tables.h"
#include "core/tree.h"
#include "ops/tree_ops.h"

namespace quire::detail {
namespace {

void *new_block(const quire_allocator &allocator, size_t size) {
  return allocator.alloc(allocator.context, size);
}

bool copy_text_to(const char *text, char *&out, const quire_allocator &allocator) {
  out = copy_text(allocator, text, std::strlen(text));
  return out != nullptr;
}

// An empty owned block becomes no block: decoding never allocates one for zero bytes either.
bool copy_bytes(const quire_binary_data &bytes, quire_binary_data &out,
                const quire_allocator &allocator) {
  out.len = bytes.len;
  out.data = nullptr;
  if (bytes.len == 0) return true;
  out.data = static_cast<uint8_t *>(new_block(allocator, bytes.len));
  if (out.data == nullptr) return false;
  std::memcpy(out.data, bytes.data, bytes.len);
  return true;
}

// Whether the member at `field` is a block of the source's own (not null, not the default), and so
// must be copied rather than shared.
bool owns_value(const quire_field_descriptor &field, const void *member) {
  switch (field.type) {
    case QUIRE_TYPE_STRING:
    case QUIRE_TYPE_MESSAGE: {
      const void *reference = *static_cast<const void *const *>(member);
      return reference != nullptr && !is_default_reference(field, reference);
    }
    case QUIRE_TYPE_BYTES: {
      const uint8_t *data = static_cast<const quire_binary_data *>(member)->data;
      return data != nullptr && !is_default_bytes(field, data);
    }
    default:
      return false;
  }
}

// A singular member whose value the copy may own: string, bytes or message, outside an unselected
// oneof member.
bool singular_owner(const quire_field_descriptor &field, const void *message) {
  if (is_repeated(field.label) || !owns_blocks(field.type)) return false;
  return field_class(field) != FieldClass::kOneofMember || oneof_selects(message, field);
}

// An implicit text or byte block holding nothing is not written by the encoders; the copy keeps
// the field's default instead, when that default is empty too.
bool implicit_empty(const quire_field_descriptor &field, const void *member) {
  if (field_class(field) != FieldClass::kImplicit || !member_is_empty(field.type, member))
    return false;
  if (field.default_value == nullptr) return true;
  if (field.type == QUIRE_TYPE_STRING)
    return static_cast<const char *>(field.default_value)[0] == '\0';
  if (field.type == QUIRE_TYPE_BYTES)
    return static_cast<const quire_binary_data *>(field.default_value)->len == 0;
  return false;
}

void share_default(const quire_field_descriptor &field, void *member) {
  if (field.type == QUIRE_TYPE_BYTES) {
    *static_cast<quire_binary_data *>(member) =
        field.default_value != nullptr
            ? *static_cast<const quire_binary_data *>(field.default_value)
            : quire_binary_data{0, nullptr};
  } else {
    *static_cast<const void **>(member) = field.default_value;
  }
}

bool copy_repeated(const quire_field_descriptor &field, const quire_message *source,
                   quire_message *copy, const quire_allocator &allocator) {
  const size_t count = element_count(source, field);
  const void *array = member_at<const void *>(source, field.offset);
  if (count == 0 || array == nullptr) return true;
  const size_t width = element_size(field.type);
  void *elements = allocate_array(field.type, count, allocator);
  if (elements == nullptr) return false;
  member_at<void *>(copy, field.offset) = elements;
  if (!owns_blocks(field.type)) {
    std::memcpy(elements, array, count * width);
    element_count(copy, field) = count;
    return true;
  }
  // Null elements first, so that a failure part way leaves only owned or null elements.
  std::memset(elements, 0, count * width);
  element_count(copy, field) = count;
  for (size_t i = 0; i < count; ++i) {
    switch (field.type) {
      case QUIRE_TYPE_STRING: {
        const char *text = static_cast<const char *const *>(array)[i];
        if (text != nullptr && !copy_text_to(text, static_cast<char **>(elements)[i], allocator))
          return false;
        break;
      }
      case QUIRE_TYPE_BYTES:
        if (!copy_bytes(static_cast<const quire_binary_data *>(array)[i],
                        static_cast<quire_binary_data *>(elements)[i], allocator))
          return false;
        break;
      default: {
        const quire_message *nested = static_cast<const quire_message *const *>(array)[i];
        if (nested == nullptr) break;
        quire_message *nested_copy = copy_message(nested, allocator);
        if (nested_copy == nullptr) return false;
        static_cast<quire_message **>(elements)[i] = nested_copy;
        break;
      }
    }
  }
  return true;
}

bool copy_singular(const quire_field_descriptor &field, const quire_message *source,
                   quire_message *copy, const quire_allocator &allocator) {
  const void *from = member_address(source, field.offset);
  void *to = member_address(copy, field.offset);
  switch (field.type) {
    case QUIRE_TYPE_STRING:
      return copy_text_to(*static_cast<const char *const *>(from), *static_cast<char **>(to),
                          allocator);
    case QUIRE_TYPE_BYTES:
      return copy_bytes(*static_cast<const quire_binary_data *>(from),
                        *static_cast<quire_binary_data *>(to), allocator);
    default: {
      quire_message *nested =
          copy_message(*static_cast<const quire_message *const *>(from), allocator);
      *static_cast<quire_message **>(to) = nested;
      return nested != nullptr;
    }
  }
}

bool copy_unknown(const quire_message *source, quire_message *copy,
                  const quire_allocator &allocator) {
  const size_t count = source->unknown_field_count;
  if (count == 0) return true;
  auto *records =
      static_cast<quire_unknown_field *>(new_block(allocator, count * sizeof(quire_unknown_field)));
  if (records == nullptr) return false;
  std::memcpy(records, source->unknown_fields, count * sizeof(quire_unknown_field));
  for (size_t i = 0; i < count; ++i)
    records[i].data = nullptr;
  copy->unknown_fields = records;
  copy->unknown_field_count = static_cast<uint32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const quire_unknown_field &from = source->unknown_fields[i];
    if (from.len == 0) continue;
    records[i].data = static_cast<uint8_t *>(new_block(allocator, from.len));
    if (records[i].data == nullptr) return false;
    std::memcpy(records[i].data, from.data, from.len);
  }
  return true;
}

}  // namespace

quire_message *copy_message(const quire_message *source, const quire_allocator &allocator) {
  const quire_message_descriptor &descriptor = *source->descriptor;
  auto *copy = static_cast<quire_message *>(new_block(allocator, descriptor.instance_size));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, source, descriptor.instance_size);
  copy->unknown_fields = nullptr;
  copy->unknown_field_count = 0;
  // Cut every shared reference before the first allocation below.
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    if (is_repeated(field.label)) {
      member_at<void *>(copy, field.offset) = nullptr;
      element_count(copy, field) = 0;
    } else if (singular_owner(field, source) &&
               owns_value(field, member_address(source, field.offset))) {
      share_default(field, member_address(copy, field.offset));
    }
  }
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    bool ok = true;
    if (is_repeated(field.label)) {
      ok = copy_repeated(field, source, copy, allocator);
    } else if (singular_owner(field, source)) {
      const void *member = member_address(source, field.offset);
      if (owns_value(field, member) && !implicit_empty(field, member))
        ok = copy_singular(field, source, copy, allocator);
    }
    if (!ok) {
      free_message(copy, allocator);
      return nullptr;
    }
  }
  if (!copy_unknown(source, copy, allocator)) {
    free_message(copy, allocator);
    return nullptr;
  }
  return copy;
}

}  // namespace quire::detail

extern "C" quire_message *quire_message_copy(const quire_message *message,
                                             const quire_allocator *allocator) {
  if (message == nullptr || message->descriptor == nullptr) return nullptr;
  return quire::detail::copy_message(message, quire::detail::allocator_or_default(allocator));
}

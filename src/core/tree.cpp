// SPDX-License-Identifier: MIT
// Releasing writes only the header's descriptor (cleared before the first release, so a freed
// message is recognisable in a recording allocator); every other word is read as it is. Nested
// trees are released depth first; their depth is bounded by the decoders' nesting limits.
#include "core/tree.h"

#include "core/speed.h"

namespace quire::detail {
namespace {

inline void release(const quire_allocator &allocator, void *block) {
  allocator.free(allocator.context, block);
}

void release_repeated(const quire_field_descriptor &field, void *message,
                      const quire_allocator &allocator) {
  void *array = member_at<void *>(message, field.offset);
  if (array == nullptr) return;
  const size_t count = element_count(message, field);
  switch (field.type) {
    case QUIRE_TYPE_STRING: {
      char **texts = static_cast<char **>(array);
      for (size_t i = 0; i < count; ++i) {
        if (texts[i] != nullptr) release(allocator, texts[i]);
      }
      break;
    }
    case QUIRE_TYPE_BYTES: {
      quire_binary_data *blocks = static_cast<quire_binary_data *>(array);
      for (size_t i = 0; i < count; ++i) {
        if (blocks[i].data != nullptr) release(allocator, blocks[i].data);
      }
      break;
    }
    case QUIRE_TYPE_MESSAGE: {
      quire_message **nested = static_cast<quire_message **>(array);
      for (size_t i = 0; i < count; ++i)
        free_message(nested[i], allocator);
      break;
    }
    default:
      break;
  }
  release(allocator, array);
}

// What the fields of a message own, in field order: the general walk over the descriptor.
void release_fields(const quire_message_descriptor &descriptor, quire_message *message,
                    const quire_allocator &allocator) {
  // Bounds in locals: the releases below are calls the compiler cannot see through.
  const quire_field_descriptor *const end = descriptor.fields + descriptor.field_count;
  for (const quire_field_descriptor *at = descriptor.fields; at != end; ++at) {
    const quire_field_descriptor &field = *at;
    if (is_repeated(field.label)) {
      release_repeated(field, message, allocator);
      continue;
    }
    // A singular scalar owns nothing: most fields of most types are passed over on one test,
    // before the rest of the class is looked at.
    if (!owns_blocks(field.type)) continue;
    if (field_class(field) == FieldClass::kOneofMember && !oneof_selects(message, field)) continue;
    release_member(field, member_address(message, field.offset), allocator);
  }
}

}  // namespace

void release_member(const quire_field_descriptor &field, void *member,
                    const quire_allocator &allocator) {
  switch (field.type) {
    case QUIRE_TYPE_STRING: {
      char *text = *static_cast<char **>(member);
      if (text != nullptr && !is_default_reference(field, text)) release(allocator, text);
      break;
    }
    case QUIRE_TYPE_BYTES: {
      uint8_t *data = static_cast<quire_binary_data *>(member)->data;
      if (data != nullptr && !is_default_bytes(field, data)) release(allocator, data);
      break;
    }
    case QUIRE_TYPE_MESSAGE: {
      quire_message *nested = *static_cast<quire_message **>(member);
      if (!is_default_reference(field, nested)) free_message(nested, allocator);
      break;
    }
    default:
      break;
  }
}

void free_message(quire_message *message, const quire_allocator &allocator) {
  if (message == nullptr) return;
  const quire_message_descriptor &descriptor = *message->descriptor;
  message->descriptor = nullptr;
  // The generated release does exactly the walk's releases in the same order, compiled.
  if (const auto fast = fast_release(&descriptor)) {
    fast(message, &allocator);
  } else {
    release_fields(descriptor, message, allocator);
  }
  for (uint32_t i = 0; i < message->unknown_field_count; ++i) {
    uint8_t *data = message->unknown_fields[i].data;
    if (data != nullptr) release(allocator, data);
  }
  if (message->unknown_fields != nullptr) release(allocator, message->unknown_fields);
  release(allocator, message);
}

bool release_oneof(const quire_message_descriptor &descriptor, void *message,
                   const quire_field_descriptor &field, const quire_allocator &allocator) {
  uint32_t &selected = presence_word(message, field);
  if (selected == 0) return true;
  const quire_field_descriptor *current =
      selected == field.number ? &field : field_by_number(descriptor, selected);
  if (current == nullptr) return false;
  void *storage = member_address(message, current->offset);
  release_member(*current, storage, allocator);
  std::memset(storage, 0, element_size(current->type));
  selected = 0;
  return true;
}

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// Typed access to a field's member and companion word by byte offset: the one place that knows how
// the storage rules map onto memory. Generated structs place every member at its natural alignment,
// so a plain typed reference is valid at these offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/field_class.h"
#include "quire.h"

namespace quire::detail {

template <class T>
inline T &member_at(void *message, uint32_t offset) {
  return *reinterpret_cast<T *>(static_cast<char *>(message) + offset);
}

template <class T>
inline const T &member_at(const void *message, uint32_t offset) {
  return *reinterpret_cast<const T *>(static_cast<const char *>(message) + offset);
}

inline void *member_address(void *message, uint32_t offset) {
  return static_cast<char *>(message) + offset;
}
inline const void *member_address(const void *message, uint32_t offset) {
  return static_cast<const char *>(message) + offset;
}

// Companion words: a repeated field's element count is a size_t; a has-flag (quire_boolean) and a
// oneof's case word are 32 bits.
inline size_t &element_count(void *message, const quire_field_descriptor &field) {
  return member_at<size_t>(message, field.presence_offset);
}
inline size_t element_count(const void *message, const quire_field_descriptor &field) {
  return member_at<size_t>(message, field.presence_offset);
}
inline uint32_t &presence_word(void *message, const quire_field_descriptor &field) {
  return member_at<uint32_t>(message, field.presence_offset);
}
inline uint32_t presence_word(const void *message, const quire_field_descriptor &field) {
  return member_at<uint32_t>(message, field.presence_offset);
}

inline bool is_oneof_member(const quire_field_descriptor &field) {
  return (field.flags & QUIRE_FIELD_FLAG_ONEOF) != 0;
}
inline bool is_packed(const quire_field_descriptor &field) {
  return (field.flags & QUIRE_FIELD_FLAG_PACKED) != 0;
}

// A oneof member is the selected one when the shared case word holds its number.
inline bool oneof_selects(const void *message, const quire_field_descriptor &field) {
  return presence_word(message, field) == field.number;
}

// Defaults are recognised by identity, never by content.
inline bool is_default_reference(const quire_field_descriptor &field, const void *reference) {
  return reference == field.default_value;
}
inline bool is_default_bytes(const quire_field_descriptor &field, const uint8_t *data) {
  return field.default_value != nullptr &&
         static_cast<const quire_binary_data *>(field.default_value)->data == data;
}

}  // namespace quire::detail

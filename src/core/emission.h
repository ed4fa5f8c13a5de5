/* SPDX-License-Identifier: MIT */
// The emission rule: which fields of a message the encoders write. Size computation and both
// encoders call field_is_emitted() and nothing else, so the size always equals the bytes written.
#pragma once

#include <cstring>

#include "core/field_class.h"
#include "core/layout.h"
#include "core/tables.h"
#include "quire.h"

namespace quire::detail {

// Empty-value test for implicit fields (no presence word of their own).
inline bool member_is_empty(uint32_t type, const void *member) {
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_SINT32:
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_UINT32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_BOOL:
    case QUIRE_TYPE_ENUM:
      return *static_cast<const uint32_t *>(member) == 0;
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_SINT64:
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_UINT64:
    case QUIRE_TYPE_FIXED64:
      return *static_cast<const uint64_t *>(member) == 0;
    // By bits, as libprotobuf decides it: only +0.0 is empty; -0.0 keeps its sign on a round trip
    // and a NaN is written.
    case QUIRE_TYPE_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, member, sizeof bits);
      return bits == 0;
    }
    case QUIRE_TYPE_DOUBLE: {
      uint64_t bits;
      std::memcpy(&bits, member, sizeof bits);
      return bits == 0;
    }
    case QUIRE_TYPE_STRING: {
      const char *text = *static_cast<const char *const *>(member);
      return text == nullptr || text[0] == '\0';
    }
    case QUIRE_TYPE_BYTES:
      return static_cast<const quire_binary_data *>(member)->len == 0;
    case QUIRE_TYPE_MESSAGE:
      return *static_cast<const void *const *>(member) == nullptr;
    default:
      return true;
  }
}

// member_is_empty() for scalar codes 0 to 13 without a switch: the member's bits are all 0.
inline bool scalar_is_empty(uint32_t type, const void *member) {
  if (kElementSize[type] == 8) {
    uint64_t bits;
    std::memcpy(&bits, member, sizeof bits);
    return bits == 0;
  }
  uint32_t bits;
  std::memcpy(&bits, member, sizeof bits);
  return bits == 0;
}

// A reference of an optional string or message says the value is set: neither null nor the
// field's default.
inline bool reference_is_set(const quire_field_descriptor &field, const void *member) {
  const void *reference = *static_cast<const void *const *>(member);
  return reference != nullptr && !is_default_reference(field, reference);
}

// Whether a singular (non-repeated) field is written. Repeated fields are written when their
// element count is not 0; callers test that themselves because they need the count anyway.
inline bool field_is_emitted(const void *message, const quire_field_descriptor &field) {
  const void *member = member_address(message, field.offset);
  switch (field_class(field)) {
    case FieldClass::kRequired:
      return true;
    case FieldClass::kHasFlag:
      return presence_word(message, field) != 0;
    case FieldClass::kReference:
      return reference_is_set(field, member);
    case FieldClass::kImplicit:
      return !member_is_empty(field.type, member);
    case FieldClass::kOneofMember:
      return oneof_selects(message, field) &&
             (!held_by_reference(field.type) || reference_is_set(field, member));
    case FieldClass::kRepeated:
    case FieldClass::kNoLabel:
      break;
  }
  return false;
}

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// The emission rule: which fields of a message the encoders write. The encoders' walk, check and
// the printers all decide through singular_is_emitted(), so the size always equals the bytes
// written and a printed tree shows what would be encoded.
#pragma once

#include <cstring>

#include "core/field_class.h"
#include "core/layout.h"
#include "core/tables.h"
#include "quire.h"

namespace quire::detail {

// The empty-value test of scalar codes 0 to 13, without a switch: the member's bits are all 0. By
// bits, as libprotobuf decides it: only +0.0 is empty; -0.0 keeps its sign on a round trip and a
// NaN is written.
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

// The empty-value test of implicit fields (no presence word of their own), any type code.
inline bool member_is_empty(uint32_t type, const void *member) {
  if (type <= QUIRE_TYPE_ENUM) return scalar_is_empty(type, member);
  switch (type) {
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

// A reference of an optional string or message says the value is set: neither null nor the
// field's default.
inline bool reference_is_set(const quire_field_descriptor &field, const void *member) {
  const void *reference = *static_cast<const void *const *>(member);
  return reference != nullptr && !is_default_reference(field, reference);
}

// Whether a singular field of class `kind`, whose member is at `member`, is written. Repeated
// fields are written when their element count is not 0; callers test that themselves because
// they need the count anyway. Inlined whatever the optimisation level: the encoders' walk asks it
// once per field, and at -O2 GCC would call it, which costs as much as deciding the field. Most
// fields of a typical message are absent singular scalars, decided here in a few loads.
[[gnu::always_inline]] inline bool singular_is_emitted(const void *message,
                                                       const quire_field_descriptor &field,
                                                       FieldClass kind, const void *member) {
  switch (kind) {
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

// singular_is_emitted() for a field of any class (false for a repeated one).
inline bool field_is_emitted(const void *message, const quire_field_descriptor &field) {
  return singular_is_emitted(message, field, field_class(field),
                             member_address(message, field.offset));
}

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// What kind of member a field is, decided once from its label, type and flags. Every walk over a
// message (the encoders, free, check, merge, initialisation, the decoders' presence marking) asks
// this and nothing else, so they cannot disagree on whether a field is repeated, a oneof member
// or held by reference. Header-only and constexpr, so that the generator classifies with the very
// same function when it compiles a schema into speed tables.
#pragma once

#include <cstdint>

#include "quire.h"

namespace quire::detail {

enum class FieldClass : uint8_t {
  // Label required: always written; merged only when it holds a message, never replaced.
  kRequired,
  // Optional, outside a oneof, of a type held in place (scalars, bytes): its has-flag decides.
  kHasFlag,
  // Optional string or message outside a oneof: a reference that is neither null nor the field's
  // default decides; a has-flag, when there is one, is only kept up to date.
  kReference,
  // Implicit, outside a oneof: a value other than the type's empty value decides.
  kImplicit,
  // The oneof flag on a singular label: the shared case word holding this field's number decides.
  kOneofMember,
  // Label repeated: the element count decides; a oneof flag is meaningless here and ignored.
  kRepeated,
  // A label code above 3 outside a oneof: never written and never decoded, yet its member is
  // released and checked like any singular one.
  kNoLabel,
};

// Strings and messages are held by reference, which alone tells whether an optional one is set.
constexpr bool held_by_reference(uint32_t type) {
  return type == QUIRE_TYPE_STRING || type == QUIRE_TYPE_MESSAGE;
}

// The types whose member can own a block: string, bytes, message.
constexpr bool owns_blocks(uint32_t type) {
  return type - uint32_t{QUIRE_TYPE_STRING} <= uint32_t{QUIRE_TYPE_MESSAGE - QUIRE_TYPE_STRING};
}

// The one class hot loops test before anything else, on the label alone.
constexpr bool is_repeated(uint32_t label) {
  return label == QUIRE_LABEL_REPEATED;
}

// Required and repeated come first: a oneof flag on them (which no generator writes) is ignored,
// as the decoder has always ignored it, so that what is decoded is also written, released and
// checked. On any other label the flag makes a oneof member, whatever the label code.
constexpr FieldClass classify(uint32_t label, uint32_t type, uint32_t flags) {
  if (label == QUIRE_LABEL_REQUIRED) return FieldClass::kRequired;
  if (is_repeated(label)) return FieldClass::kRepeated;
  if ((flags & QUIRE_FIELD_FLAG_ONEOF) != 0) return FieldClass::kOneofMember;
  if (label == QUIRE_LABEL_OPTIONAL)
    return held_by_reference(type) ? FieldClass::kReference : FieldClass::kHasFlag;
  if (label == QUIRE_LABEL_IMPLICIT) return FieldClass::kImplicit;
  return FieldClass::kNoLabel;
}

constexpr FieldClass field_class(const quire_field_descriptor &field) {
  return classify(field.label, field.type, field.flags);
}

}  // namespace quire::detail

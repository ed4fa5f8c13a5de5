/* SPDX-License-Identifier: MIT */
// The one walk over a message that the size computation and both encoders share. It applies the
// emission rule (core/emission.h) and alone decides what becomes of descriptors outside the model
// (codes above 16, a packed flag on a code that cannot form a run), so the three cannot disagree on
// which fields produce bytes. A visitor only counts or produces the bytes of what it is handed:
//
//   scalar(field, type, member)        a singular field of scalar code 0 to 13 that is written
//   single(field, member)              any other singular field that is written; code 0 to 16
//   group(field, member)               a singular message field marked as a group, written
//   repeated(field, array, count)      a repeated field without the packed flag; code 0 to 16
//   groups(field, array, count)        the same, of a message field marked as a group
//   packed_run(field, array, count)    a packed field of a scalar code 0 to 13
//   empty_run(field)                   a packed field of any other code: tag and a zero length
//   unknown(record)                    each unknown field, after all known fields
//
// Repeated fields reach the visitor only with a count above 0. Whether a field is a group is asked
// of core/groups.h once per message; a descriptor without the marks has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/emission.h"
#include "core/field_class.h"
#include "core/groups.h"
#include "core/layout.h"
#include "core/tables.h"
#include "encode/size.h"
#include "quire.h"

namespace quire::detail {

// Inlined into the walk whatever the optimisation level, like the emission rule it applies.
template <class Visitor>
[[gnu::always_inline]] inline void visit_field(const void *message,
                                               const quire_field_descriptor &field, bool group,
                                               Visitor &visitor) {
  const uint32_t type = field.type;
  const FieldClass kind = field_class(field);
  if (kind == FieldClass::kRepeated) {
    const size_t count = element_count(message, field);
    if (count == 0) return;
    const void *array = member_at<const void *>(message, field.offset);
    if (is_packed(field)) {
      if (packs_as_run(type))
        visitor.packed_run(field, array, count);
      else
        visitor.empty_run(field);
    } else if (group) {
      visitor.groups(field, array, count);
    } else if (type < kTypeCodeCount) {
      visitor.repeated(field, array, count);
    }
    return;
  }
  const void *member = member_address(message, field.offset);
  if (!singular_is_emitted(message, field, kind, member)) return;
  if (type <= QUIRE_TYPE_ENUM)
    visitor.scalar(field, type, member);
  else if (group)
    visitor.group(field, member);
  else if (type < kTypeCodeCount)
    visitor.single(field, member);
}

template <class Visitor>
inline void walk_message(const quire_message *message, Visitor &visitor) {
  const quire_message_descriptor &descriptor = *message->descriptor;
  // Bounds held in locals: the encoders write through byte pointers, which may alias anything,
  // so a count read from the descriptor would be read again after every field.
  const quire_field_descriptor *field = descriptor.fields;
  const quire_field_descriptor *const end = field + descriptor.field_count;
  // Only a type with marks asks per field.
  const bool has_groups = group_marks(descriptor) != nullptr;
  for (uint32_t index = 0; field != end; ++field, ++index)
    visit_field(message, *field, has_groups && is_group_field(descriptor, index), visitor);
  for (uint32_t i = 0; i < message->unknown_field_count; ++i)
    visitor.unknown(message->unknown_fields[i]);
}

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// What the text forms (JSON and the protobuf text format) need on top of the tree module
// (core/tree.h), through which both parsers build every tree: required fields, numbers stored
// into members, map keys given twice. A failed parse ends with one free_message() of the top
// message and nothing else to track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/field_bits.h"
#include "core/layout.h"
#include "core/tables.h"
#include "core/tree.h"
#include "quire.h"
#include "reflect/metadata.h"

namespace quire::detail {

// Appends one zeroed element for a parser that never takes an element back (the text format): the
// array's room is then the one its count implies (see core/tree.h).
inline void *append_element(void *message, const quire_field_descriptor &field,
                            const quire_allocator &allocator) {
  size_t capacity = appended_capacity(element_count(message, field));
  return append_element(message, field, capacity, allocator);
}

// One bit per field of a message, for "given twice" and "required field missing".
using FieldSet = FieldBits;

// The first required field of the message whose bit is not set and that has no default to fall
// back on, or null.
const quire_field_descriptor *missing_required(const quire_message_descriptor &descriptor,
                                               const FieldSet &seen);

// Stores an integer given as sign and magnitude into a member of a numeric type (integers, enum,
// float, double). False when the value is outside the type's range.
bool store_integer(uint32_t type, bool negative, uint64_t magnitude, void *destination);

// Stores a floating value into a float or double member. A finite value too large to round to
// FLT_MAX is refused when `strict_range`, and becomes an infinity otherwise.
bool store_floating(uint32_t type, double value, bool strict_range, void *destination);

// Map fields: finds entries with equal keys. With `keep_last`, earlier entries of a repeated key
// are removed (text format: the last one wins); without it, a repeated key is an error. Returns
// false on a duplicate (without `keep_last`) or allocation failure; `no_memory` tells which.
bool resolve_map_duplicates(void *message, const quire_field_descriptor &field, bool keep_last,
                            const quire_allocator &allocator, bool &no_memory);

}  // namespace quire::detail

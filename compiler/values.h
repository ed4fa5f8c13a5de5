/* SPDX-License-Identifier: MIT */
// C spellings of types, literals and default values. Every literal must compile warning-free as C99
// with -pedantic and mean exactly the protobuf value: INT64_MIN is built without overflowing a
// literal, infinities and NaN come from <math.h>, floating values print with enough digits to round
// trip, and texts escape every byte that C would otherwise reinterpret (including trigraphs).
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>

#include "core/field_class.h"
#include "names.h"

namespace quire::compiler {

// The member type of one value of a field (an element, for repeated fields).
std::string c_value_type(const pb::FieldDescriptor *field);
// The runtime's type code name (QUIRE_TYPE_...) and label code name (QUIRE_LABEL_...).
std::string type_code(const pb::FieldDescriptor *field);
std::string label_code(const pb::FieldDescriptor *field);
// The library's classification of the field, computed by the library's own function from the codes
// its descriptor record carries: every table and function the generator emits asks this, so
// generated code and the general walks cannot disagree on what a field is.
detail::FieldClass field_class_of(const pb::FieldDescriptor *field);
// The wire type of one value of the field (an element, for repeated fields); a group's is its
// start tag's.
int field_wire_type(const pb::FieldDescriptor *field);

std::string c_string_literal(const std::string &bytes);
std::string int32_literal(int32_t value);
std::string uint32_literal(uint32_t value);
std::string int64_literal(int64_t value);
std::string uint64_literal(uint64_t value);
std::string float_literal(float value);
std::string double_literal(double value);

// What a field's descriptor `default_value` refers to.
enum class DefaultKind {
  kNone,         // null: the member starts zero (or null)
  kScalar,       // a static value of the member's width in the generated source
  kEmptyString,  // the shared quire_empty_string
  kString,       // an exported text T_<field>_default
  kBytes,        // a static quire_binary_data over exported bytes T_<field>_default_data
  kZero,         // a static zero (or empty bytes) of the member's type; the member starts zero
};
DefaultKind default_kind(const pb::FieldDescriptor *field);

// The literal of a scalar default (kScalar only).
std::string scalar_default_literal(const pb::FieldDescriptor *field);
// Whether some default of the file needs INFINITY or NAN.
bool file_needs_math(const pb::FileDescriptor *file);

// The initializer of the member (not the companion word) as generic initialisation leaves it.
std::string member_initializer(const pb::FieldDescriptor *field);
// The expression stored in the field descriptor's default_value.
std::string default_value_expression(const pb::FieldDescriptor *field);
// Declarations for the header (extern texts and bytes) and definitions for the source.
std::string default_declaration(const pb::FieldDescriptor *field);
std::string default_definition(const pb::FieldDescriptor *field);

}  // namespace quire::compiler

// SPDX-License-Identifier: MIT
#include "values.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quire::compiler {

namespace {

using FD = pb::FieldDescriptor;

// True when the printed text already reads as a floating constant in C, through a decimal point or
// an exponent; an 'n' also catches "nan" and "inf" text. For example, "%.9g" prints 3.0 as "3",
// which has none of these, so the callers append ".0".
bool has_float_digits(const std::string &text) {
  return text.find_first_of(".eEn") != std::string::npos;
}

// Compares the object representation byte by byte, so 0.0 counts as zero but -0.0, whose sign bit
// is set, does not. A plain == 0 would treat the two alike.
template <class T>
bool bits_are_zero(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (unsigned char b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

// Each enum maps to int32_t, and groups share the message spelling "T *". The trailing '*' on
// pointer types lets the struct emitter join the name without a space. "void *" is reached only
// for a type outside the listed cases.
std::string c_value_type(const pb::FieldDescriptor *field) {
  switch (field->type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
    case FD::TYPE_ENUM:
      return "int32_t";
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return "uint32_t";
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return "int64_t";
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return "uint64_t";
    case FD::TYPE_FLOAT:
      return "float";
    case FD::TYPE_DOUBLE:
      return "double";
    case FD::TYPE_BOOL:
      return "quire_boolean";
    case FD::TYPE_STRING:
      return "char *";
    case FD::TYPE_BYTES:
      return "quire_binary_data";
    case FD::TYPE_MESSAGE:
    case FD::TYPE_GROUP:
      return c_type_name(field->message_type()) + " *";
  }
  return "void *";
}

std::string type_code(const pb::FieldDescriptor *field) {
  switch (field->type()) {
    case FD::TYPE_INT32:
      return "QUIRE_TYPE_INT32";
    case FD::TYPE_SINT32:
      return "QUIRE_TYPE_SINT32";
    case FD::TYPE_SFIXED32:
      return "QUIRE_TYPE_SFIXED32";
    case FD::TYPE_INT64:
      return "QUIRE_TYPE_INT64";
    case FD::TYPE_SINT64:
      return "QUIRE_TYPE_SINT64";
    case FD::TYPE_SFIXED64:
      return "QUIRE_TYPE_SFIXED64";
    case FD::TYPE_UINT32:
      return "QUIRE_TYPE_UINT32";
    case FD::TYPE_FIXED32:
      return "QUIRE_TYPE_FIXED32";
    case FD::TYPE_UINT64:
      return "QUIRE_TYPE_UINT64";
    case FD::TYPE_FIXED64:
      return "QUIRE_TYPE_FIXED64";
    case FD::TYPE_FLOAT:
      return "QUIRE_TYPE_FLOAT";
    case FD::TYPE_DOUBLE:
      return "QUIRE_TYPE_DOUBLE";
    case FD::TYPE_BOOL:
      return "QUIRE_TYPE_BOOL";
    case FD::TYPE_ENUM:
      return "QUIRE_TYPE_ENUM";
    case FD::TYPE_STRING:
      return "QUIRE_TYPE_STRING";
    case FD::TYPE_BYTES:
      return "QUIRE_TYPE_BYTES";
    case FD::TYPE_MESSAGE:
    case FD::TYPE_GROUP:
      return "QUIRE_TYPE_MESSAGE";
  }
  return "QUIRE_TYPE_MESSAGE";
}

// The label follows the field's presence rather than its proto label: a field with a has-flag, a
// reference or a oneof case is optional. A field with no presence word is required or implicit, as
// field_is_required decides.
std::string label_code(const pb::FieldDescriptor *field) {
  switch (field_presence(field)) {
    case Presence::kCount:
      return "QUIRE_LABEL_REPEATED";
    case Presence::kHasFlag:
    case Presence::kReference:
    case Presence::kOneofCase:
      return "QUIRE_LABEL_OPTIONAL";
    case Presence::kNone:
      return field_is_required(field) ? "QUIRE_LABEL_REQUIRED" : "QUIRE_LABEL_IMPLICIT";
  }
  return "QUIRE_LABEL_OPTIONAL";
}

// Rebuilds the numeric codes by matching the names from label_code, so the string and numeric
// spellings cannot drift apart. The label starts as optional, and only the three other names
// replace it.
detail::FieldClass field_class_of(const pb::FieldDescriptor *field) {
  uint32_t label = QUIRE_LABEL_OPTIONAL;
  const std::string code = label_code(field);
  if (code == "QUIRE_LABEL_REQUIRED") label = QUIRE_LABEL_REQUIRED;
  if (code == "QUIRE_LABEL_REPEATED") label = QUIRE_LABEL_REPEATED;
  if (code == "QUIRE_LABEL_IMPLICIT") label = QUIRE_LABEL_IMPLICIT;
  // Only whether a value is held by reference matters beside the label and the oneof flag.
  uint32_t type = QUIRE_TYPE_INT32;
  if (field->type() == FD::TYPE_STRING) type = QUIRE_TYPE_STRING;
  if (field->type() == FD::TYPE_BYTES) type = QUIRE_TYPE_BYTES;
  if (is_message_valued(field)) type = QUIRE_TYPE_MESSAGE;
  // real_containing_oneof skips the synthetic oneof of a proto3 optional field, so only members of
  // a declared oneof are flagged.
  const uint32_t flags =
      field->real_containing_oneof() != nullptr ? uint32_t{QUIRE_FIELD_FLAG_ONEOF} : 0u;
  return detail::classify(label, type, flags);
}

// These are protobuf wire types: 5 for 32-bit, 1 for 64-bit, 2 for length-delimited and 3 for a
// group's start tag. The default covers the varint types: the plain and zigzag integers, enum and
// bool.
int field_wire_type(const pb::FieldDescriptor *field) {
  switch (field->type()) {
    case FD::TYPE_SFIXED32:
    case FD::TYPE_FIXED32:
    case FD::TYPE_FLOAT:
      return 5;
    case FD::TYPE_SFIXED64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_DOUBLE:
      return 1;
    case FD::TYPE_STRING:
    case FD::TYPE_BYTES:
    case FD::TYPE_MESSAGE:
      return 2;
    case FD::TYPE_GROUP:
      return 3;
    default:
      return 0;
  }
}

// Octal escapes are always three digits, so a following digit cannot extend them; '?' is escaped
// so that no trigraph can form under -std=c99.
std::string c_string_literal(const std::string &bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '?':
        out += "\\?";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // Printable ASCII passes through unchanged. Every other byte, including control characters
        // other than newline and bytes from 0x7f up, becomes an octal escape; for example, byte
        // 0xff becomes \377 and a tab becomes \011.
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          // Five chars hold the backslash, three octal digits and the terminator, and 255 is 377
          // in octal, so three digits always suffice.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\%03o", c);
          out += escaped;
        }
    }
  }
  return out + "\"";
}

// 2147483648 does not fit an int, so "-2147483648" would be the negation of a wider literal; the
// minimum is built as (-2147483647 - 1). Negative values are parenthesized so they stay one
// operand in any surrounding expression.
std::string int32_literal(int32_t value) {
  if (value == std::numeric_limits<int32_t>::min()) return "(-2147483647 - 1)";
  if (value < 0) return "(" + std::to_string(value) + ")";
  return std::to_string(value);
}

// The u suffix keeps values above INT32_MAX, such as 4294967295, unsigned instead of promoting
// them to a signed wider type.
std::string uint32_literal(uint32_t value) {
  return std::to_string(value) + "u";
}

// The minimum is handled first because negating it would overflow. Other negatives become a minus
// applied to a positive INT64_C literal; for example, -5 gives (-INT64_C(5)).
std::string int64_literal(int64_t value) {
  if (value == std::numeric_limits<int64_t>::min()) return "(-INT64_C(9223372036854775807) - 1)";
  if (value < 0) return "(-INT64_C(" + std::to_string(-value) + "))";
  return "INT64_C(" + std::to_string(value) + ")";
}

std::string uint64_literal(uint64_t value) {
  return "UINT64_C(" + std::to_string(value) + ")";
}

// NaN and infinities use the <math.h> macros, which is why file_needs_math exists. Nine
// significant digits round-trip any float; for example, 0.1f prints as 0.100000001.
std::string float_literal(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "(-NAN)" : "NAN";
  if (std::isinf(value)) return value < 0 ? "(-INFINITY)" : "INFINITY";
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  // Without this, 3.0 would give "3f", which is not a valid C constant; with it, the result is
  // "3.0f".
  if (!has_float_digits(out)) out += ".0";
  out += "f";
  // signbit also catches -0.0, for which value < 0 is false, so "-0.0f" is parenthesized too.
  return value < 0 || std::signbit(value) ? "(" + out + ")" : out;
}

// Seventeen significant digits round-trip any double. NAN and INFINITY are float expressions, so
// they are cast to double. For example, -0.0 prints "-0", gains ".0" and is returned as (-0.0).
std::string double_literal(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "(-(double)NAN)" : "((double)NAN)";
  if (std::isinf(value)) return value < 0 ? "(-(double)INFINITY)" : "((double)INFINITY)";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  std::string out = text;
  if (!has_float_digits(out)) out += ".0";
  return value < 0 || std::signbit(value) ? "(" + out + ")" : out;
}

namespace {
DefaultKind declared_default_kind(const pb::FieldDescriptor *field);
}

// A map entry's key or value is required in the descriptor but may be missing from an input; its
// default, never null, is what the entry then holds.
DefaultKind default_kind(const pb::FieldDescriptor *field) {
  // Map entry keys and values are always written, so a string gets the shared empty string and any
  // other field without a default gets kZero, a static zero object. A declared non-zero default is
  // kept. For example, an int32 map value has a declared kind of kNone, which becomes kZero.
  const DefaultKind declared = declared_default_kind(field);
  if (!map_entry_always_written(field)) return declared;
  if (field->type() == FD::TYPE_STRING) return DefaultKind::kEmptyString;
  return declared == DefaultKind::kNone ? DefaultKind::kZero : declared;
}

namespace {
// Repeated fields and message fields never carry a default. Zero, false, empty and zero-numbered
// defaults report kNone, because zero initialization already produces them.
DefaultKind declared_default_kind(const pb::FieldDescriptor *field) {
  if (field->is_repeated()) return DefaultKind::kNone;
  switch (field->type()) {
    case FD::TYPE_MESSAGE:
    case FD::TYPE_GROUP:
      return DefaultKind::kNone;
    case FD::TYPE_STRING:
      if (field->has_default_value()) {
        return field->default_value_string().empty() ? DefaultKind::kEmptyString
                                                     : DefaultKind::kString;
      }
      // A selected oneof member holding quire_empty_string would count as unset and vanish from
      // the encoding, so oneof members keep a null default.
      if (field->real_containing_oneof() != nullptr) return DefaultKind::kNone;
      // A string with no explicit default gets the shared empty string in proto3 and null in
      // proto2.
      return field->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3
                 ? DefaultKind::kEmptyString
                 : DefaultKind::kNone;
    case FD::TYPE_BYTES:
      // An empty bytes default, explicit or not, is kNone; the member is then {0u, NULL}.
      return field->default_value_string().empty() ? DefaultKind::kNone : DefaultKind::kBytes;
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return field->default_value_int32() == 0 ? DefaultKind::kNone : DefaultKind::kScalar;
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return field->default_value_int64() == 0 ? DefaultKind::kNone : DefaultKind::kScalar;
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return field->default_value_uint32() == 0 ? DefaultKind::kNone : DefaultKind::kScalar;
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return field->default_value_uint64() == 0 ? DefaultKind::kNone : DefaultKind::kScalar;
    // By bits: a default of -0.0 is not zero.
    case FD::TYPE_FLOAT:
      return bits_are_zero(field->default_value_float()) ? DefaultKind::kNone
                                                         : DefaultKind::kScalar;
    case FD::TYPE_DOUBLE:
      return bits_are_zero(field->default_value_double()) ? DefaultKind::kNone
                                                          : DefaultKind::kScalar;
    case FD::TYPE_BOOL:
      return field->default_value_bool() ? DefaultKind::kScalar : DefaultKind::kNone;
    // Without an explicit default this is the enum's first value (proto2) or 0 (proto3).
    case FD::TYPE_ENUM:
      return field->default_value_enum()->number() == 0 ? DefaultKind::kNone : DefaultKind::kScalar;
  }
  return DefaultKind::kNone;
}
}  // namespace

// Valid only for kScalar fields. A bool becomes 1 or 0, and an enum is written by its number
// through int32_literal. "0" covers string, bytes and message types.
std::string scalar_default_literal(const pb::FieldDescriptor *field) {
  switch (field->type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_SINT32:
    case FD::TYPE_SFIXED32:
      return int32_literal(field->default_value_int32());
    case FD::TYPE_INT64:
    case FD::TYPE_SINT64:
    case FD::TYPE_SFIXED64:
      return int64_literal(field->default_value_int64());
    case FD::TYPE_UINT32:
    case FD::TYPE_FIXED32:
      return uint32_literal(field->default_value_uint32());
    case FD::TYPE_UINT64:
    case FD::TYPE_FIXED64:
      return uint64_literal(field->default_value_uint64());
    case FD::TYPE_FLOAT:
      return float_literal(field->default_value_float());
    case FD::TYPE_DOUBLE:
      return double_literal(field->default_value_double());
    case FD::TYPE_BOOL:
      return field->default_value_bool() ? "1" : "0";
    case FD::TYPE_ENUM:
      return int32_literal(field->default_value_enum()->number());
    default:
      return "0";
  }
}

// Scans every generated field with a kScalar default and returns at the first non-finite float or
// double. A zero default is kNone and is never looked at here.
bool file_needs_math(const pb::FileDescriptor *file) {
  for (const pb::Descriptor *message : all_messages(file)) {
    for (int i = 0; i < message->field_count(); ++i) {
      const pb::FieldDescriptor *field = message->field(i);
      if (!field_is_generated(field) || default_kind(field) != DefaultKind::kScalar) continue;
      if (field->type() == FD::TYPE_FLOAT && !std::isfinite(field->default_value_float())) {
        return true;
      }
      if (field->type() == FD::TYPE_DOUBLE && !std::isfinite(field->default_value_double())) {
        return true;
      }
    }
  }
  return false;
}

// kZero and kNone both start the member at zero: bytes as {0u, NULL}, in quire_binary_data's
// length-then-data order; strings and messages as NULL; everything else as 0. For example, a bytes
// default "ab" gives {2u, (uint8_t *)} followed by its data symbol.
std::string member_initializer(const pb::FieldDescriptor *field) {
  switch (default_kind(field)) {
    case DefaultKind::kScalar:
      return scalar_default_literal(field);
    case DefaultKind::kEmptyString:
      return "(char *)quire_empty_string";
    case DefaultKind::kString:
      return "(char *)" + default_symbol(field);
    case DefaultKind::kBytes:
      return "{" + std::to_string(field->default_value_string().size()) + "u, (uint8_t *)" +
             default_data_symbol(field) + "}";
    case DefaultKind::kZero:
    case DefaultKind::kNone:
      break;
  }
  if (field->type() == FD::TYPE_BYTES) return "{0u, NULL}";
  if (field->type() == FD::TYPE_STRING || is_message_valued(field)) return "NULL";
  return "0";
}

// kScalar, kBytes and kZero are static objects, so their address is taken. A kString symbol is a
// char array, which decays to a pointer without &.
std::string default_value_expression(const pb::FieldDescriptor *field) {
  switch (default_kind(field)) {
    case DefaultKind::kScalar:
    case DefaultKind::kBytes:
    case DefaultKind::kZero:
      return "&" + default_symbol(field);
    case DefaultKind::kEmptyString:
      return "quire_empty_string";
    case DefaultKind::kString:
      return default_symbol(field);
    case DefaultKind::kNone:
      break;
  }
  return "NULL";
}

// Only texts and bytes are exported from the header; scalar and zero defaults are static in the
// source.
std::string default_declaration(const pb::FieldDescriptor *field) {
  switch (default_kind(field)) {
    case DefaultKind::kString:
      return "extern const char " + default_symbol(field) + "[];\n";
    case DefaultKind::kBytes:
      return "extern const uint8_t " + default_data_symbol(field) + "[" +
             std::to_string(field->default_value_string().size()) + "];\n";
    default:
      return "";
  }
}

std::string default_definition(const pb::FieldDescriptor *field) {
  switch (default_kind(field)) {
    case DefaultKind::kScalar:
      return "static const " + c_value_type(field) + " " + default_symbol(field) + " = " +
             scalar_default_literal(field) + ";\n";
    case DefaultKind::kString:
      return "const char " + default_symbol(field) +
             "[] = " + c_string_literal(field->default_value_string()) + ";\n";
    case DefaultKind::kBytes: {
      const std::string &bytes = field->default_value_string();
      std::string out = "const uint8_t " + default_data_symbol(field) + "[" +
                        std::to_string(bytes.size()) + "] = {";
      // Eight chars hold "0x" plus two hex digits and the terminator for one byte.
      char hex[8];
      for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[i]));
        out += (i == 0 ? "" : ", ");
        out += hex;
      }
      out += "};\n";
      // The exported array is emitted first, so it is defined before this static wrapper points at
      // it with the same length.
      out += "static const quire_binary_data " + default_symbol(field) + " = {" +
             std::to_string(bytes.size()) + "u, (uint8_t *)" + default_data_symbol(field) + "};\n";
      return out;
    }
    case DefaultKind::kZero:
      // Bytes use the empty {0u, NULL} form; every other member type takes 0.
      return "static const " + c_value_type(field) + " " + default_symbol(field) + " = " +
             (field->type() == FD::TYPE_BYTES ? "{0u, NULL}" : "0") + ";\n";
    default:
      return "";
  }
}

}  // namespace quire::compiler

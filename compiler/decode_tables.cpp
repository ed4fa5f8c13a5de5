// SPDX-License-Identifier: MIT
// The decode tables: per field, the one thing the decoder's first pass must know (store the scalar
// now, count an element, or record the occurrence for later), with the member's offset beside it,
// and a direct index from field number to field. The general decoder derives all of this from the
// 72-byte field records on every occurrence and steps through them to find a number; the tables
// make both one load. They are derived from the same label, type and flags the descriptor carries,
// so the two cannot disagree (the library's tests check every generated schema).
#include <algorithm>
#include <string>
#include <vector>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

using FD = pb::FieldDescriptor;

// Numbers below this many entries are indexed directly: 2 bytes an entry, bounded so that a
// message with a few far-apart numbers does not pay kilobytes for them.
size_t index_limit(size_t field_count) {
  return std::min<size_t>(2048, std::max<size_t>(64, 8 * field_count));
}

bool is_length_delimited(const FD *field) {
  return field->type() == FD::TYPE_STRING || field->type() == FD::TYPE_BYTES ||
         is_message_valued(field);
}

const char *scalar_op(const FD *field) {
  switch (field->type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_UINT32:
    case FD::TYPE_ENUM:
      return "QUIRE_DECODE_VARINT32";
    case FD::TYPE_SINT32:
      return "QUIRE_DECODE_ZIGZAG32";
    case FD::TYPE_INT64:
    case FD::TYPE_UINT64:
      return "QUIRE_DECODE_VARINT64";
    case FD::TYPE_SINT64:
      return "QUIRE_DECODE_ZIGZAG64";
    case FD::TYPE_SFIXED32:
    case FD::TYPE_FIXED32:
    case FD::TYPE_FLOAT:
      return "QUIRE_DECODE_FIXED32";
    case FD::TYPE_SFIXED64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_DOUBLE:
      return "QUIRE_DECODE_FIXED64";
    default:
      return "QUIRE_DECODE_BOOL";
  }
}

std::string offset_of(const std::string &type, const std::string &member) {
  return "(uint32_t)offsetof(" + type + ", " + member + ")";
}

// The one-pass decoder's handler for a field's values, before QUIRE_DISPATCH_REPEATED; empty for a
// field it leaves to the general path.
std::string dispatch_kind(const FD *field) {
  switch (field->type()) {
    case FD::TYPE_INT32:
    case FD::TYPE_UINT32:
    case FD::TYPE_ENUM:
      return "QUIRE_DISPATCH_VARINT32";
    case FD::TYPE_SINT32:
      return "QUIRE_DISPATCH_ZIGZAG32";
    case FD::TYPE_INT64:
    case FD::TYPE_UINT64:
      return "QUIRE_DISPATCH_VARINT64";
    case FD::TYPE_SINT64:
      return "QUIRE_DISPATCH_ZIGZAG64";
    case FD::TYPE_SFIXED32:
    case FD::TYPE_FIXED32:
    case FD::TYPE_FLOAT:
      return "QUIRE_DISPATCH_FIXED32";
    case FD::TYPE_SFIXED64:
    case FD::TYPE_FIXED64:
    case FD::TYPE_DOUBLE:
      return "QUIRE_DISPATCH_FIXED64";
    case FD::TYPE_BOOL:
      return "QUIRE_DISPATCH_BOOL";
    case FD::TYPE_STRING:
      return "QUIRE_DISPATCH_STRING";
    case FD::TYPE_BYTES:
      return "QUIRE_DISPATCH_BYTES";
    case FD::TYPE_MESSAGE:
      return "QUIRE_DISPATCH_MESSAGE";
    case FD::TYPE_GROUP:
      return "QUIRE_DISPATCH_GROUP";
    default:
      return "";
  }
}

// The one-pass dispatch, indexed by field number: one entry per number below the limit, each
// checking the whole tag in one comparison (a group's is its start tag; a required field's and a
// oneof member's are marked, so that they alone take the decoder's slower way). A type with more
// required fields than the mask has bits keeps no dispatch.
std::string emit_dispatch(const pb::Descriptor *message, const MessageLayout &layout,
                          const MessageSymbols &s, const std::vector<const FD *> &fields,
                          size_t limit, std::string *out, std::string *required_mask) {
  *required_mask = "0u";
  // The numbers of one-byte tags at least, which the decoder then indexes without a bound test; a
  // type without fields (or with only large numbers) decodes in one pass too.
  size_t dispatch_limit = 16;
  for (const FD *field : fields) {
    if (static_cast<size_t>(field->number()) < limit)
      dispatch_limit = std::max(dispatch_limit, static_cast<size_t>(field->number()) + 1);
  }
  std::vector<std::string> entries(dispatch_limit, "{0u, 0u, 0u, 0u, 0u, 0u, 0u}");
  uint64_t mask = 0;
  unsigned required_bits = 0;
  for (const FD *field : fields) {
    const detail::FieldClass kind = field_class_of(field);
    const bool required = kind == detail::FieldClass::kRequired;
    std::string bit = "0u";
    if (required && default_value_expression(field) == "NULL") {
      if (required_bits == 64) return "0u, NULL";
      mask |= uint64_t{1} << required_bits;
      bit = std::to_string(++required_bits) + "u";
    }
    const size_t number = static_cast<size_t>(field->number());
    if (number >= dispatch_limit) continue;
    std::string handler = dispatch_kind(field);
    if (handler.empty()) continue;
    const MessageLayout::Field &names = layout.field(field);
    const MessageLayout::Oneof *oneof = layout.oneof_of(field);
    const bool repeated = kind == detail::FieldClass::kRepeated;
    int wire = field_wire_type(field);
    if (repeated) {
      handler += " + QUIRE_DISPATCH_REPEATED";
      if (field->is_packed()) wire = 2;
    }
    // The word the general path sets: a repeated field's count, an optional field's has-flag; a
    // required field's only when it is a message with a companion.
    std::string presence = "0u";
    const bool nested = field->type() == FD::TYPE_MESSAGE || field->type() == FD::TYPE_GROUP;
    if (oneof != nullptr) {
      // A oneof member's presence is its case word, which the decoder sets to the number.
      presence = offset_of(s.type, oneof->case_word);
    } else if (!names.companion.empty() && (!required || nested)) {
      presence = offset_of(s.type, names.companion);
      if (!repeated) handler += " + QUIRE_DISPATCH_PRESENT";
    }
    const size_t position =
        static_cast<size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
    std::string tag = std::to_string((number << 3) | static_cast<size_t>(wire)) + "u";
    if (bit != "0u") tag += " + QUIRE_DISPATCH_TAG_REQUIRED";
    if (oneof != nullptr) tag += " + QUIRE_DISPATCH_TAG_ONEOF";
    const std::string member = oneof != nullptr ? oneof->member + "." + names.member : names.member;
    entries[number] = "{" + tag + ", " + handler + ", " + bit + ", " + std::to_string(position) +
                      "u, 0u, " + offset_of(s.type, member) + ", " + presence + "}";
  }
  // A type read as a group meets its end tag once per occurrence: an entry of its own ends the
  // level without the detour of a tag no entry takes. The number may be a field's of the type
  // itself (the field keeps the entry), or one past the dispatch (the decoder finds such end tags
  // all the same).
  if (const pb::Descriptor *holder = message->containing_type()) {
    for (int i = 0; i < holder->field_count(); ++i) {
      const FD *group = holder->field(i);
      const size_t number = static_cast<size_t>(group->number());
      if (!is_group(group) || group->message_type() != message || number >= dispatch_limit ||
          entries[number] != "{0u, 0u, 0u, 0u, 0u, 0u, 0u}")
        continue;
      entries[number] = "{" + std::to_string(number << 3 | 4) +
                        "u, QUIRE_DISPATCH_END_GROUP, 0u, 0u, 0u, 0u, 0u}";
    }
  }
  if (mask != 0) *required_mask = "UINT64_C(" + std::to_string(mask) + ")";
  *out += "static const quire_decode_dispatch " + s.decode_dispatch + "[" +
          std::to_string(dispatch_limit) + "] = {\n";
  for (const std::string &entry : entries)
    *out += "  " + entry + ",\n";
  *out += "};\n";
  return std::to_string(dispatch_limit) + "u, " + s.decode_dispatch;
}

}  // namespace

std::string emit_decode_table(const pb::Descriptor *message, std::string *out) {
  const MessageLayout layout = layout_message(message);
  const MessageSymbols s(message);
  std::vector<const FD *> fields;
  for (const MessageLayout::Field &field : layout.fields)
    fields.push_back(field.descriptor);
  std::sort(fields.begin(), fields.end(),
            [](auto *a, auto *b) { return a->number() < b->number(); });
  // Positions are 16-bit.
  if (fields.size() >= 0xFFFF) return "NULL";

  // Entry 0: what every unknown field gets.
  std::string entries = "  {0u, 0u, QUIRE_DECODE_RECORD, 0u, 2u, 0u},\n", steps;
  size_t step_count = 0;
  const size_t limit = index_limit(fields.size());
  size_t number_limit = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FD *field = fields[i];
    const MessageLayout::Field &names = layout.field(field);
    const MessageLayout::Oneof *oneof = layout.oneof_of(field);
    const std::string member = oneof != nullptr ? oneof->member + "." + names.member : names.member;
    const detail::FieldClass kind = field_class_of(field);
    const bool repeated = kind == detail::FieldClass::kRepeated;
    const bool required = kind == detail::FieldClass::kRequired;
    std::string op = "QUIRE_DECODE_RECORD";
    std::string presence = "0u";
    // A group is recorded like any nested message; its wire type tells the second pass to read it
    // between start- and end-group tags.
    int wire = is_group(field) ? 3 : 2;
    if (repeated) {
      op = is_length_delimited(field) ? "QUIRE_DECODE_REPEATED" : "QUIRE_DECODE_REPEATED_PACKABLE";
      presence = offset_of(s.type, names.companion);
    } else if (kind != detail::FieldClass::kOneofMember && !is_length_delimited(field)) {
      op = scalar_op(field);
      wire = field_wire_type(field);
      if (!required && !names.companion.empty()) presence = offset_of(s.type, names.companion);
    }
    entries += "  {" + offset_of(s.type, member) + ", " + presence + ", " + op + ", " +
               type_code(field) + ", " + std::to_string(wire) + "u, " +
               (required ? "QUIRE_DECODE_FLAG_REQUIRED" : "0u") + "},\n";
    if (repeated || (required && default_value_expression(field) == "NULL")) {
      steps += (step_count == 0 ? "" : ", ") + std::to_string(i) + "u";
      ++step_count;
    }
    if (static_cast<size_t>(field->number()) < limit)
      number_limit = static_cast<size_t>(field->number()) + 1;
  }

  std::string by_number = "NULL";
  if (number_limit != 0) {
    std::vector<size_t> index(number_limit, 0);
    for (size_t i = 0; i < fields.size(); ++i) {
      const size_t number = static_cast<size_t>(fields[i]->number());
      if (number < number_limit) index[number] = i + 1;
    }
    *out += "static const uint16_t " + s.decode_by_number + "[" + std::to_string(number_limit) +
            "] = {";
    for (size_t n = 0; n < number_limit; ++n)
      *out += (n == 0 ? "" : n % 16 == 0 ? ",\n  " : ", ") + std::to_string(index[n]) + "u";
    *out += "};\n";
    by_number = s.decode_by_number;
  }
  *out += "static const quire_decode_field " + s.decode_fields + "[" +
          std::to_string(fields.size() + 1) + "] = {\n" + entries + "};\n";
  std::string step_table = "NULL";
  if (step_count != 0) {
    *out += "static const uint16_t " + s.decode_steps + "[" + std::to_string(step_count) + "] = {" +
            steps + "};\n";
    step_table = s.decode_steps;
  }
  std::string required_mask;
  const std::string dispatch =
      emit_dispatch(message, layout, s, fields, limit, out, &required_mask);
  *out += "static const quire_decode_table " + s.decode +
          " = {(uint32_t)sizeof(quire_decode_table), " + std::to_string(number_limit) + "u, " +
          by_number + ", " + s.decode_fields + ", " + std::to_string(step_count) + "u, " +
          step_table + ", " + dispatch + ", " + required_mask + "};\n";
  return "&" + s.decode;
}

}  // namespace quire::compiler

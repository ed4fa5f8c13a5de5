// SPDX-License-Identifier: MIT
// The per-message release behind the speed tables. The library's free walks every field record
// of a message to find the few that own memory; compiled from the schema, only those fields
// remain, each one test of its own member. It must release exactly what the library's walk
// releases, in the same order (the fields in number order, as the descriptor lists them), so it
// classifies fields with the library's own function and recognises defaults by identity through
// the same expressions the descriptor's default_value holds.
#include <algorithm>
#include <string>
#include <vector>

#include "core/field_class.h"
#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

using FD = pb::FieldDescriptor;
using detail::FieldClass;

uint32_t owning_type_number(const FD *field) {
  switch (field->type()) {
    case FD::TYPE_STRING:
      return QUIRE_TYPE_STRING;
    case FD::TYPE_BYTES:
      return QUIRE_TYPE_BYTES;
    case FD::TYPE_MESSAGE:
    case FD::TYPE_GROUP:
      return QUIRE_TYPE_MESSAGE;
    default:
      return QUIRE_TYPE_INT32;  // any scalar: owns nothing
  }
}

const char kFree[] = "quire_a->free(quire_a->context, (void *)";

// Releases one singular value at `v` of the field's type, as the library's release of a member.
std::string release_value(const FD *field, const std::string &v, const std::string &indent) {
  const std::string default_value = default_value_expression(field);
  switch (owning_type_number(field)) {
    case QUIRE_TYPE_STRING: {
      std::string test = v + " != NULL";
      if (default_value != "NULL") test += " && (const void *)" + v + " != " + default_value;
      return indent + "if (" + test + ") " + kFree + v + ");\n";
    }
    case QUIRE_TYPE_BYTES: {
      std::string test = v + ".data != NULL";
      if (default_value != "NULL")
        test += " && " + v + ".data != ((const quire_binary_data *)" + default_value + ")->data";
      return indent + "if (" + test + ") " + kFree + v + ".data);\n";
    }
    default: {
      // The nested tree goes back through the library, which finds its own type's tables.
      std::string test = v + " != NULL";
      if (default_value != "NULL") test += " && (const void *)" + v + " != " + default_value;
      return indent + "if (" + test + ") quire_message_free_unpacked((quire_message *)" + v +
             ", quire_a);\n";
    }
  }
}

std::string release_field(const MessageLayout &layout, const FD *field) {
  const MessageLayout::Field &names = layout.field(field);
  const MessageLayout::Oneof *oneof = layout.oneof_of(field);
  const std::string member =
      "quire_m->" + (oneof != nullptr ? oneof->member + "." + names.member : names.member);
  const FieldClass kind = field_class_of(field);
  const uint32_t type = owning_type_number(field);
  if (kind == FieldClass::kRepeated) {
    const std::string count = "quire_m->" + names.companion;
    std::string out = "  if (" + member + " != NULL) {\n";
    if (detail::owns_blocks(type)) {
      const std::string element = member + "[quire_i]";
      out += "    for (size_t quire_i = 0; quire_i < " + count + "; ++quire_i) {\n";
      if (type == QUIRE_TYPE_MESSAGE) {
        // A null element is passed on as the library's walk does: it releases nothing.
        out += "      quire_message_free_unpacked((quire_message *)" + element + ", quire_a);\n";
      } else {
        const std::string data = type == QUIRE_TYPE_BYTES ? element + ".data" : element;
        out += "      if (" + data + " != NULL) " + kFree + data + ");\n";
      }
      out += "    }\n";
    }
    out += "    " + std::string(kFree) + member + ");\n  }\n";
    return out;
  }
  if (!detail::owns_blocks(type)) return "";
  if (kind == FieldClass::kOneofMember) {
    return "  if (quire_m->" + oneof->case_word + " == " + std::to_string(field->number()) +
           "u) {\n" + release_value(field, member, "    ") + "  }\n";
  }
  return release_value(field, member, "  ");
}

}  // namespace

void emit_release_fields(const pb::Descriptor *message, std::string *out) {
  const MessageLayout layout = layout_message(message);
  const MessageSymbols s(message);
  std::vector<const FD *> fields;
  for (const MessageLayout::Field &field : layout.fields)
    fields.push_back(field.descriptor);
  std::sort(fields.begin(), fields.end(),
            [](auto *a, auto *b) { return a->number() < b->number(); });
  std::string body;
  for (const FD *field : fields)
    body += release_field(layout, field);
  *out += "static void " + s.speed_release_fields +
          "(quire_message *quire_in, const quire_allocator *quire_a) {\n";
  if (body.empty()) {
    *out += "  (void)quire_in;\n  (void)quire_a;\n";
  } else {
    *out += "  " + s.type + " *quire_m = (" + s.type + " *)quire_in;\n" + body;
  }
  *out += "}\n";
}

}  // namespace quire::compiler

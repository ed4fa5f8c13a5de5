// SPDX-License-Identifier: MIT
// Message descriptors: the tables the runtime reads in place. The runtime trusts them without
// checking, so the invariants are established here: fields strictly ascending by number, the name
// order sorted as strcmp sorts, runs contiguous with the sentinel holding the field count, and
// every label, flag and offset following the storage rules.
#include <algorithm>
#include <cstring>
#include <utility>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

std::string offset_of(const std::string &type, const std::string &member) {
  return "(uint32_t)offsetof(" + type + ", " + member + ")";
}

// Joins the flags with " | " and returns "0u" when neither applies. real_containing_oneof leaves
// out the synthetic oneof of a proto3 optional field, so such a field is not flagged as a oneof
// member.
std::string flags_of(const pb::FieldDescriptor *field) {
  std::string flags;
  if (field->is_packed()) flags = "QUIRE_FIELD_FLAG_PACKED";
  if (field->real_containing_oneof() != nullptr) {
    flags += flags.empty() ? "QUIRE_FIELD_FLAG_ONEOF" : " | QUIRE_FIELD_FLAG_ONEOF";
  }
  return flags.empty() ? "0u" : flags;
}

// A message field points at its nested type's descriptor; every other type gets NULL.
std::string type_descriptor_of(const pb::FieldDescriptor *field) {
  if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return "&" + c_type_name(field->message_type()) + "_descriptor";
  }
  // Not read by the runtime; it lets reflection (and tests) reach an enum field's values.
  if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
    return "&" + c_type_name(field->enum_type()) + "_descriptor";
  }
  return "NULL";
}

// The well-known types whose JSON form is not the generic one, by full name.
std::string well_known_code(const pb::Descriptor *message) {
  static const std::pair<const char *, const char *> kinds[] = {
      {"google.protobuf.Any", "ANY"},
      {"google.protobuf.Duration", "DURATION"},
      {"google.protobuf.Empty", "EMPTY"},
      {"google.protobuf.FieldMask", "FIELD_MASK"},
      {"google.protobuf.Struct", "STRUCT"},
      {"google.protobuf.Value", "VALUE"},
      {"google.protobuf.ListValue", "LIST_VALUE"},
      {"google.protobuf.Timestamp", "TIMESTAMP"},
      {"google.protobuf.DoubleValue", "DOUBLE_VALUE"},
      {"google.protobuf.FloatValue", "FLOAT_VALUE"},
      {"google.protobuf.Int64Value", "INT64_VALUE"},
      {"google.protobuf.UInt64Value", "UINT64_VALUE"},
      {"google.protobuf.Int32Value", "INT32_VALUE"},
      {"google.protobuf.UInt32Value", "UINT32_VALUE"},
      {"google.protobuf.BoolValue", "BOOL_VALUE"},
      {"google.protobuf.StringValue", "STRING_VALUE"},
      {"google.protobuf.BytesValue", "BYTES_VALUE"},
  };
  // Linear match on the full name; a name that is not in the table gets QUIRE_WELL_KNOWN_NONE.
  for (const auto &[name, kind] : kinds) {
    if (message->full_name() == name) return std::string("QUIRE_WELL_KNOWN_") + kind;
  }
  return "QUIRE_WELL_KNOWN_NONE";
}

std::string field_format_flags(const pb::FieldDescriptor *field) {
  std::string flags;
  // An enum declared in a non-proto3 file is marked closed. NullValue gets its own flag, and both
  // flags can be set together.
  if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
    if (field->enum_type()->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO3)
      flags = "QUIRE_FIELD_FORMAT_CLOSED_ENUM";
    if (field->enum_type()->full_name() == "google.protobuf.NullValue") {
      flags += flags.empty() ? "QUIRE_FIELD_FORMAT_NULL_VALUE" : " | QUIRE_FIELD_FORMAT_NULL_VALUE";
    }
  }
  return flags.empty() ? "0u" : flags;
}

// What the JSON and text formats read: names as the schema spells them, enum types, oneof groups
// and which well-known type the message is. The binary operations never look at it.
void emit_format_metadata(const pb::Descriptor *message, const MessageSymbols &s,
                          const std::vector<const pb::FieldDescriptor *> &by_number,
                          std::string *out) {
  // Only real oneofs count, so a proto3 optional field's synthetic oneof takes no slot and no
  // index.
  std::vector<const pb::OneofDescriptor *> oneofs;
  for (int i = 0; i < message->real_oneof_decl_count(); ++i)
    oneofs.push_back(message->oneof_decl(i));
  // The entries follow by_number, so entry i describes the same field as entry i of the field
  // descriptor table.
  if (!by_number.empty()) {
    *out += "static const quire_field_format " + s.field_formats + "[" +
            std::to_string(by_number.size()) + "] = {\n";
    for (const pb::FieldDescriptor *field : by_number) {
      std::string oneof_index = "0u";
      if (const pb::OneofDescriptor *oneof = field->real_containing_oneof()) {
        const size_t position = std::find(oneofs.begin(), oneofs.end(), oneof) - oneofs.begin();
        // Index 0 means "in no oneof", so positions are shifted by one; a field in the second real
        // oneof gets "2u".
        oneof_index = std::to_string(position + 1) + "u";
      }
      const std::string enum_type = field->type() == pb::FieldDescriptor::TYPE_ENUM
                                        ? "&" + c_type_name(field->enum_type()) + "_descriptor"
                                        : "NULL";
      *out += "  {" + c_string_literal(field->json_name()) + ", " + enum_type + ", " +
              field_format_flags(field) + ", " + oneof_index + "},\n";
    }
    *out += "};\n";
  }
  if (!oneofs.empty()) {
    *out +=
        "static const char *const " + s.oneof_names + "[" + std::to_string(oneofs.size()) + "] = {";
    for (size_t i = 0; i < oneofs.size(); ++i)
      *out += (i == 0 ? "" : ", ") + c_string_literal(oneofs[i]->name());
    *out += "};\n";
  }
  std::string flags;
  // map_key() is non-null only for a map's entry type.
  if (message->map_key() != nullptr) flags = "QUIRE_FORMAT_MAP_ENTRY";
  if (message->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3) {
    flags += flags.empty() ? "QUIRE_FORMAT_PROTO3" : " | QUIRE_FORMAT_PROTO3";
  }
  *out += "static const quire_format_metadata " + s.format + " = {" +
          c_string_literal(message->full_name()) + ", " + well_known_code(message) + ", " +
          (flags.empty() ? "0u" : flags) + ", " + (by_number.empty() ? "NULL" : s.field_formats) +
          ", " + std::to_string(oneofs.size()) + "u, " + (oneofs.empty() ? "NULL" : s.oneof_names) +
          "};\n";
}

}  // namespace

// Each run of consecutive numbers gets {first number, index of its first field}, and a final {0,
// field count} ends the table. For example, numbers 1, 2, 3, 7, 8 give {1,0}, {7,3}, {0,5} with
// run_count 2. A field is then found at run index + (number - first). With no fields, only {0, 0}
// is emitted.
std::string run_table(const std::string &c_name, const std::vector<int32_t> &sorted_numbers,
                      size_t *run_count) {
  std::string entries;
  size_t runs = 0;
  for (size_t i = 0; i < sorted_numbers.size(); ++i) {
    // In 64 bits: consecutive numbers must not be judged through a wrapped int32 sum.
    if (i == 0 || static_cast<int64_t>(sorted_numbers[i]) !=
                      static_cast<int64_t>(sorted_numbers[i - 1]) + 1) {
      entries += "{" + int32_literal(sorted_numbers[i]) + ", " + std::to_string(i) + "}, ";
      ++runs;
    }
  }
  entries += "{0, " + std::to_string(sorted_numbers.size()) + "}";
  *run_count = runs;
  return "static const quire_int_range " + c_name + "[" + std::to_string(runs + 1) + "] = {" +
         entries + "};\n";
}

// Definitions are written in dependency order: defaults, field tables, name order, ranges, init
// wrapper, format and speed tables, extras, and then the descriptor that points at all of them,
// since each must be declared before use.
void emit_message_descriptor(const pb::Descriptor *message, std::string *out) {
  const MessageLayout layout = layout_message(message);
  const MessageSymbols s(message);

  std::vector<const pb::FieldDescriptor *> by_number;
  for (const MessageLayout::Field &field : layout.fields)
    by_number.push_back(field.descriptor);
  // Field numbers are unique within a message, so this sort yields the strictly ascending order
  // the runtime relies on.
  std::sort(by_number.begin(), by_number.end(),
            [](auto *a, auto *b) { return a->number() < b->number(); });

  for (const pb::FieldDescriptor *field : by_number)
    *out += default_definition(field);

  const size_t count = by_number.size();
  // A message with no fields emits neither array, and the descriptor gets NULL for both.
  if (count > 0) {
    *out +=
        "static const quire_field_descriptor " + s.fields + "[" + std::to_string(count) + "] = {\n";
    for (const pb::FieldDescriptor *field : by_number) {
      const MessageLayout::Field &names = layout.field(field);
      const MessageLayout::Oneof *oneof = layout.oneof_of(field);
      const std::string member =
          oneof != nullptr ? oneof->member + "." + names.member : names.member;
      const std::string presence =
          names.companion.empty() ? "0u" : offset_of(s.type, names.companion);
      *out += "  {" + c_string_literal(field->name()) + ", " + std::to_string(field->number()) +
              "u, " + label_code(field) + ", " + type_code(field) + ", " + presence + ", " +
              offset_of(s.type, member) + ", " + type_descriptor_of(field) + ", " +
              default_value_expression(field) + ", " + flags_of(field) + ", 0u, NULL, NULL},\n";
    }
    *out += "};\n";

    // This holds indices into by_number, ordered by name with strcmp so the order matches
    // byte-wise comparison. For example, field "b" numbered 1 and field "a" numbered 2 give {1,
    // 0}.
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i)
      order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::strcmp(by_number[a]->name().c_str(), by_number[b]->name().c_str()) < 0;
    });
    *out +=
        "static const uint32_t " + s.field_order_by_name + "[" + std::to_string(count) + "] = {";
    for (uint32_t i = 0; i < count; ++i)
      *out += (i == 0 ? "" : ", ") + std::to_string(order[i]) + "u";
    *out += "};\n";
  }

  // These are already ascending, as run_table requires.
  std::vector<int32_t> numbers;
  for (const pb::FieldDescriptor *field : by_number)
    numbers.push_back(field->number());
  size_t runs = 0;
  *out += run_table(s.number_ranges, numbers, &runs);

  // The descriptor's init takes a quire_message *; calling the typed T_init through a converted
  // function pointer would be undefined, so a wrapper of exactly that type forwards.
  *out += "static void " + s.init_message + "(quire_message *message) {\n  " + s.init + "((" +
          s.type + " *)message);\n}\n";

  // Emitted before the extras record, which takes the addresses of both the format metadata and
  // the speed tables.
  emit_format_metadata(message, s, by_number, out);
  emit_speed_tables(message, out);
  *out += "static const quire_message_extras " + s.extras +
          " = {(uint32_t)sizeof(quire_message_extras), &" + s.speed + ", &" + s.format +
          ", NULL};\n";

  const std::string package = message->file()->package();
  *out += "const quire_message_descriptor " + s.descriptor + " = {\n";
  *out += "  QUIRE_MESSAGE_DESCRIPTOR_MAGIC, " + c_string_literal(message->full_name()) + ", " +
          c_string_literal(message->name()) + ", " + c_string_literal(s.type) + ", " +
          c_string_literal(package) + ",\n";
  *out += "  sizeof(" + s.type + "), " + std::to_string(count) + "u, " +
          (count > 0 ? s.fields : "NULL") + ", " + (count > 0 ? s.field_order_by_name : "NULL") +
          ", " + std::to_string(runs) + "u, " + s.number_ranges + ", " + s.init_message + ", &" +
          s.extras + "};\n";
}

}  // namespace quire::compiler

// SPDX-License-Identifier: MIT
// Message structs. The member order is the declaration order of the .proto, with each companion
// word (has-flag, element count, case word) just before the member it governs; the static
// initializer spells out exactly the state the runtime's generic initialisation would leave, so
// T_INIT, T_init() and a decoder-initialised message are indistinguishable.
#include <set>
#include <utility>
#include <vector>

#include "emit.h"
#include "values.h"

namespace quire::compiler {

namespace {

// "char *" + "name" -> "char *name"; "int32_t" + "name" -> "int32_t name".
std::string declaration(const std::string &type, const std::string &name) {
  return type.back() == '*' ? type + name : type + " " + name;
}

// The field whose default ends up in a oneof's shared storage: generic initialisation writes the
// members' defaults in field-number order, so the last member with a default wins.
const pb::FieldDescriptor *oneof_initial_member(const MessageLayout::Oneof &oneof) {
  const pb::FieldDescriptor *chosen = nullptr;
  for (const pb::FieldDescriptor *field : oneof.fields) {
    if (default_kind(field) == DefaultKind::kNone) continue;
    if (chosen == nullptr || field->number() > chosen->number()) chosen = field;
  }
  return chosen != nullptr ? chosen : oneof.fields.front();
}

// The member type of a field. A message type named like a member of the struct is spelled with
// its tag: in C++ the member would hide the type name inside the struct (a field `size_t` and a
// message `size_t` are both size_t_), and an elaborated name is looked up as a type only.
std::string member_type(const pb::FieldDescriptor *field, const std::set<std::string> &members) {
  std::string type = c_value_type(field);
  if (field->message_type() != nullptr && members.count(c_type_name(field->message_type())) != 0)
    type = "struct " + type;
  return type;
}

}  // namespace

void emit_message_struct(const pb::Descriptor *message, std::string *out) {
  const MessageLayout layout = layout_message(message);
  const MessageSymbols symbols(message);
  std::set<std::string> members;
  for (const MessageLayout::Field &field : layout.fields)
    members.insert({field.member, field.companion});
  for (const MessageLayout::Oneof &oneof : layout.oneofs)
    members.insert({oneof.member, oneof.case_word});
  std::string body;
  std::vector<std::string> initializers = {"{&" + symbols.descriptor + ", 0u, NULL}"};
  std::vector<const MessageLayout::Oneof *> emitted_oneofs;
  // Initializers that C++ before C++20 needs in another form: (position, replacement).
  std::vector<std::pair<size_t, std::string>> cxx17_unions;

  for (const MessageLayout::Field &field : layout.fields) {
    const pb::FieldDescriptor *d = field.descriptor;
    switch (field_presence(d)) {
      case Presence::kHasFlag:
        body += "  quire_boolean " + field.companion + ";\n";
        body += "  " + declaration(member_type(d, members), field.member) + ";\n";
        initializers.push_back("0");
        initializers.push_back(member_initializer(d));
        break;
      case Presence::kCount:
        body += "  size_t " + field.companion + ";\n";
        body += "  " + declaration(member_type(d, members), "*" + field.member) + ";\n";
        initializers.push_back("0u");
        initializers.push_back("NULL");
        break;
      case Presence::kNone:
      case Presence::kReference:
        body += "  " + declaration(member_type(d, members), field.member) + ";\n";
        initializers.push_back(member_initializer(d));
        break;
      case Presence::kOneofCase: {
        const MessageLayout::Oneof *oneof = layout.oneof_of(d);
        bool seen = false;
        for (const MessageLayout::Oneof *o : emitted_oneofs)
          seen = seen || o == oneof;
        if (seen) break;
        emitted_oneofs.push_back(oneof);
        body += "  uint32_t " + oneof->case_word + ";\n";
        body += "  union {\n";
        for (const pb::FieldDescriptor *member : oneof->fields) {
          body += "    " + declaration(member_type(member, members), layout.field(member).member) +
                  ";\n";
        }
        body += "  } " + oneof->member + ";\n";
        const pb::FieldDescriptor *initial = oneof_initial_member(*oneof);
        initializers.push_back("0u");
        // A union's first member needs no designator, which keeps the macro valid C++ before
        // C++20. Only a later member with its own default needs one; C++17 then starts from a
        // zeroed union, which nothing reads while the case word is 0.
        if (initial == oneof->fields.front()) {
          initializers.push_back("{" + member_initializer(initial) + "}");
        } else {
          initializers.push_back("{." + layout.field(initial).member + " = " +
                                 member_initializer(initial) + "}");
          cxx17_unions.emplace_back(initializers.size() - 1, "{}");
        }
        break;
      }
    }
  }

  *out += "/* " + message->full_name() + " */\n";
  *out += "struct " + symbols.type + " {\n  quire_message base;\n" + body + "};\n";
  for (const MessageLayout::Oneof &oneof : layout.oneofs) {
    *out += "enum {\n  " + oneof_not_set_constant(oneof.descriptor) + " = 0";
    for (const pb::FieldDescriptor *field : oneof.fields) {
      *out += ",\n  " + oneof_case_constant(oneof.descriptor, field) + " = " +
              std::to_string(field->number());
    }
    *out += "\n};\n";
  }
  const auto macro = [&](const std::vector<std::string> &values) {
    *out += "#define " + symbols.init_macro + " \\\n  {";
    for (size_t i = 0; i < values.size(); ++i) {
      *out += (i == 0 ? "" : ", ");
      *out += values[i];
    }
    *out += "}\n";
  };
  if (cxx17_unions.empty()) {
    macro(initializers);
  } else {
    std::vector<std::string> cxx17 = initializers;
    for (const auto &[position, replacement] : cxx17_unions)
      cxx17[position] = replacement;
    *out += "#if defined(__cplusplus) && __cplusplus < 202002L\n";
    macro(cxx17);
    *out += "#else\n";
    macro(initializers);
    *out += "#endif\n";
  }
  *out += "\n";
}

void emit_message_prototypes(const pb::Descriptor *message, std::string *out) {
  const MessageSymbols s(message);
  *out += "extern const quire_message_descriptor " + s.descriptor + ";\n";
  for (int i = 0; i < message->field_count(); ++i) {
    if (field_is_generated(message->field(i))) *out += default_declaration(message->field(i));
  }
  *out += "void " + s.init + "(" + s.type + " *message);\n";
  *out += "size_t " + s.get_packed_size + "(const " + s.type + " *message);\n";
  *out += "size_t " + s.pack + "(const " + s.type + " *message, uint8_t *out);\n";
  *out += "size_t " + s.pack_to_buffer + "(const " + s.type + " *message, quire_buffer *buffer);\n";
  *out += s.type + " *" + s.unpack +
          "(const quire_allocator *allocator, size_t len, const uint8_t *data);\n";
  *out += s.type + " *" + s.unpack_ex +
          "(const quire_allocator *allocator, size_t len, const uint8_t *data,\n"
          "    const quire_unpack_options *options, quire_status *status);\n";
  *out +=
      "quire_boolean " + s.check_ex + "(const " + s.type + " *message, quire_status *status);\n";
  *out += "void " + s.free_unpacked + "(" + s.type +
          " *message, const quire_allocator *allocator);\n\n";
}

void emit_message_functions(const pb::Descriptor *message, std::string *out) {
  const MessageSymbols s(message);
  const std::string &t = s.type;
  *out += "void " + s.init + "(" + t + " *message) {\n";
  *out += "  static const " + t + " initial = " + s.init_macro + ";\n";
  *out += "  *message = initial;\n}\n";
  *out += "size_t " + s.get_packed_size + "(const " + t + " *message) {\n";
  *out += "  return quire_message_get_packed_size(&message->base);\n}\n";
  *out += "size_t " + s.pack + "(const " + t + " *message, uint8_t *out) {\n";
  *out += "  return quire_message_pack(&message->base, out);\n}\n";
  *out += "size_t " + s.pack_to_buffer + "(const " + t + " *message, quire_buffer *buffer) {\n";
  *out += "  return quire_message_pack_to_buffer(&message->base, buffer);\n}\n";
  *out += t + " *" + s.unpack +
          "(const quire_allocator *allocator, size_t len, const uint8_t *data) {\n";
  *out += "  return (" + t + " *)quire_message_unpack(&" + s.descriptor +
          ", allocator, len, data);\n}\n";
  *out += t + " *" + s.unpack_ex +
          "(const quire_allocator *allocator, size_t len, const uint8_t *data,\n"
          "    const quire_unpack_options *options, quire_status *status) {\n";
  *out += "  return (" + t + " *)quire_message_unpack_ex(&" + s.descriptor +
          ", allocator, len, data, options, status);\n}\n";
  // Casts rather than &message->base, so that a null message stays a valid argument.
  *out += "quire_boolean " + s.check_ex + "(const " + t + " *message, quire_status *status) {\n";
  *out += "  return quire_message_check_ex((const quire_message *)message, status);\n}\n";
  // A cast rather than &message->base, so that a null message stays a valid argument.
  *out += "void " + s.free_unpacked + "(" + t + " *message, const quire_allocator *allocator) {\n";
  *out += "  quire_message_free_unpacked((quire_message *)message, allocator);\n}\n\n";
}

}  // namespace quire::compiler

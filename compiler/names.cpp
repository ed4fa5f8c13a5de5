#include "names.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>

namespace quire::compiler {

namespace {

// C99/C11/C23 and C++20 keywords, alternative operator spellings, and the object-like macros of the
// headers generated code includes (<stddef.h>, <stdint.h>, <math.h>, <stdbool.h>) and of quire.h's
// own namespace. A member or type with one of these names would not compile, or would silently
// expand into something else.
const std::set<std::string_view> &reserved_words() {
  static const std::set<std::string_view> words = {
      // C
      "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
      "enum", "extern", "float", "for", "goto", "if", "inline", "int", "long", "register",
      "restrict", "return", "short", "signed", "sizeof", "static", "struct", "switch", "typedef",
      "union", "unsigned", "void", "volatile", "while", "_Alignas", "_Alignof", "_Atomic", "_Bool",
      "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
      "alignas", "alignof", "bool", "constexpr", "false", "nullptr", "static_assert",
      "thread_local", "true", "typeof", "typeof_unqual", "_BitInt", "_Decimal32", "_Decimal64",
      "_Decimal128",
      // C++
      "and", "and_eq", "asm", "bitand", "bitor", "catch", "char8_t", "char16_t", "char32_t",
      "class", "co_await", "co_return", "co_yield", "compl", "concept", "consteval", "constinit",
      "const_cast", "decltype", "delete", "dynamic_cast", "explicit", "export", "friend", "mutable",
      "namespace", "new", "noexcept", "not", "not_eq", "operator", "or", "or_eq", "private",
      "protected", "public", "reinterpret_cast", "requires", "static_cast", "template", "this",
      "throw", "try", "typeid", "typename", "using", "virtual", "wchar_t", "xor", "xor_eq",
      // Macros of the included standard headers
      "NULL", "offsetof", "errno", "INFINITY", "NAN", "HUGE_VAL", "HUGE_VALF", "HUGE_VALL",
      "FP_NAN", "FP_INFINITE", "FP_ZERO", "FP_SUBNORMAL", "FP_NORMAL", "FP_ILOGB0", "FP_ILOGBNAN",
      "FP_FAST_FMA", "FP_FAST_FMAF", "FP_FAST_FMAL", "MATH_ERRNO", "MATH_ERREXCEPT",
      "math_errhandling", "M_E", "M_LOG2E", "M_LOG10E", "M_LN2", "M_LN10", "M_PI", "M_PI_2",
      "M_PI_4", "M_1_PI", "M_2_PI", "M_2_SQRTPI", "M_SQRT2", "M_SQRT1_2", "INT8_MIN", "INT16_MIN",
      "INT32_MIN", "INT64_MIN", "INT8_MAX", "INT16_MAX", "INT32_MAX", "INT64_MAX", "UINT8_MAX",
      "UINT16_MAX", "UINT32_MAX", "UINT64_MAX", "INTPTR_MIN", "INTPTR_MAX", "UINTPTR_MAX",
      "INTMAX_MIN", "INTMAX_MAX", "UINTMAX_MAX", "PTRDIFF_MIN", "PTRDIFF_MAX", "SIZE_MAX",
      "SIG_ATOMIC_MIN", "SIG_ATOMIC_MAX", "WCHAR_MIN", "WCHAR_MAX", "WINT_MIN", "WINT_MAX",
      "__bool_true_false_are_defined", "QUIRE_API", "QUIRE_H", "QUIRE_VERSION",
      "QUIRE_VERSION_NUMBER", "QUIRE_MESSAGE_DESCRIPTOR_MAGIC", "QUIRE_ENUM_DESCRIPTOR_MAGIC",
      "QUIRE_SERVICE_DESCRIPTOR_MAGIC", "QUIRE_MAX_NESTING_DEPTH"};
  return words;
}

std::string dotted_to_c(const std::string &full_name) {
  std::string out;
  for (char c : full_name) {
    if (c == '.') {
      out += "__";
    } else {
      out += c;
    }
  }
  return escape_identifier(out);
}

// Names the struct members of a message one at a time, in declaration order.
class MemberNamer {
 public:
  MemberNamer() { taken_.insert("base"); }
  std::string take(std::string_view wanted) {
    std::string name = escape_identifier(wanted);
    while (!taken_.insert(name).second)
      name += '_';
    return name;
  }

 private:
  std::set<std::string> taken_;
};

void collect_messages(const pb::Descriptor *message, std::vector<const pb::Descriptor *> *out) {
  out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    collect_messages(message->nested_type(i), out);
  }
}

std::string describe(const pb::FieldDescriptor *field) {
  return "field " + field->full_name();
}

}  // namespace

std::string escape_identifier(std::string_view name) {
  std::string out(name);
  if (reserved_words().count(name) != 0) out += '_';
  return out;
}

std::string c_type_name(const pb::Descriptor *message) {
  return dotted_to_c(message->full_name());
}
std::string c_type_name(const pb::EnumDescriptor *enumeration) {
  return dotted_to_c(enumeration->full_name());
}
std::string c_type_name(const pb::ServiceDescriptor *service) {
  return dotted_to_c(service->full_name());
}
std::string c_enum_constant(const pb::EnumValueDescriptor *value) {
  return c_type_name(value->type()) + "_" + value->name();
}

namespace {
std::string strip_proto(const std::string &path) {
  const std::string suffix = ".proto";
  if (path.size() > suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return path.substr(0, path.size() - suffix.size());
  }
  return path;
}
}  // namespace

std::string header_file_name(const pb::FileDescriptor *file) {
  return strip_proto(file->name()) + ".quire.h";
}
std::string source_file_name(const pb::FileDescriptor *file) {
  return strip_proto(file->name()) + ".quire.c";
}

// Letters and digits stay; every other byte becomes _XX (its hex code), so distinct paths give
// distinct guards.
std::string include_guard(const pb::FileDescriptor *file) {
  static const char hex[] = "0123456789ABCDEF";
  std::string guard = "QUIRE_GENERATED_";
  for (unsigned char c : header_file_name(file)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      guard += static_cast<char>(c);
    } else {
      guard += '_';
      guard += hex[c >> 4];
      guard += hex[c & 15];
    }
  }
  return guard;
}

bool field_is_generated(const pb::FieldDescriptor *field) {
  return field->type() != pb::FieldDescriptor::TYPE_GROUP;
}

bool is_map_entry_field(const pb::FieldDescriptor *field) {
  return field->containing_type() != nullptr && field->containing_type()->options().map_entry();
}

Presence field_presence(const pb::FieldDescriptor *field) {
  const bool by_reference = field->type() == pb::FieldDescriptor::TYPE_STRING ||
                            field->type() == pb::FieldDescriptor::TYPE_MESSAGE;
  if (field->is_repeated()) return Presence::kCount;
  if (field->real_containing_oneof() != nullptr) return Presence::kOneofCase;
  if (field->is_required()) return Presence::kNone;
  // Map entries keep presence in both syntaxes: a peer writes key and value even when they hold
  // the default, and the entry re-encodes the same only if the decoder's has-flag remembers that.
  if (field->has_presence() || is_map_entry_field(field)) {
    return by_reference ? Presence::kReference : Presence::kHasFlag;
  }
  return Presence::kNone;
}

const MessageLayout::Field &MessageLayout::field(const pb::FieldDescriptor *descriptor) const {
  for (const Field &f : fields) {
    if (f.descriptor == descriptor) return f;
  }
  static const Field none{nullptr, {}, {}};
  return none;
}

const MessageLayout::Oneof *MessageLayout::oneof_of(const pb::FieldDescriptor *descriptor) const {
  const pb::OneofDescriptor *oneof = descriptor->real_containing_oneof();
  if (oneof == nullptr) return nullptr;
  for (const Oneof &o : oneofs) {
    if (o.descriptor == oneof) return &o;
  }
  return nullptr;
}

MessageLayout layout_message(const pb::Descriptor *message) {
  MessageLayout layout;
  MemberNamer struct_members;
  std::map<const pb::OneofDescriptor *, MemberNamer> union_members;
  for (int i = 0; i < message->field_count(); ++i) {
    const pb::FieldDescriptor *field = message->field(i);
    if (!field_is_generated(field)) continue;
    MessageLayout::Field entry{field, {}, {}};
    switch (field_presence(field)) {
      case Presence::kHasFlag:
        entry.companion = struct_members.take("has_" + field->name());
        entry.member = struct_members.take(field->name());
        break;
      case Presence::kCount:
        entry.companion = struct_members.take("n_" + field->name());
        entry.member = struct_members.take(field->name());
        break;
      case Presence::kOneofCase: {
        const pb::OneofDescriptor *oneof = field->real_containing_oneof();
        auto found =
            std::find_if(layout.oneofs.begin(), layout.oneofs.end(),
                         [&](const MessageLayout::Oneof &o) { return o.descriptor == oneof; });
        if (found == layout.oneofs.end()) {
          MessageLayout::Oneof added{oneof, {}, {}, {}};
          added.case_word = struct_members.take(oneof->name() + "_case");
          added.member = struct_members.take(oneof->name());
          layout.oneofs.push_back(added);
          found = layout.oneofs.end() - 1;
        }
        found->fields.push_back(field);
        entry.companion = found->case_word;
        entry.member = union_members[oneof].take(field->name());
        break;
      }
      case Presence::kNone:
      case Presence::kReference:
        entry.member = struct_members.take(field->name());
        break;
    }
    layout.fields.push_back(entry);
  }
  return layout;
}

std::vector<const pb::Descriptor *> all_messages(const pb::FileDescriptor *file) {
  std::vector<const pb::Descriptor *> out;
  for (int i = 0; i < file->message_type_count(); ++i)
    collect_messages(file->message_type(i), &out);
  return out;
}

std::vector<const pb::EnumDescriptor *> all_enums(const pb::FileDescriptor *file) {
  std::vector<const pb::EnumDescriptor *> out;
  for (int i = 0; i < file->enum_type_count(); ++i)
    out.push_back(file->enum_type(i));
  for (const pb::Descriptor *message : all_messages(file)) {
    for (int i = 0; i < message->enum_type_count(); ++i)
      out.push_back(message->enum_type(i));
  }
  return out;
}

MessageSymbols::MessageSymbols(const pb::Descriptor *message) {
  type = c_type_name(message);
  descriptor = type + "_descriptor";
  init_macro = type + "_INIT";
  init = type + "_init";
  get_packed_size = type + "_get_packed_size";
  pack = type + "_pack";
  pack_to_buffer = type + "_pack_to_buffer";
  unpack = type + "_unpack";
  free_unpacked = type + "_free_unpacked";
  fields = type + "_fields";
  field_order_by_name = type + "_field_order_by_name";
  number_ranges = type + "_number_ranges";
  init_message = type + "_init_message";
  field_formats = type + "_field_formats";
  oneof_names = type + "_oneof_names";
  format = type + "_format";
  extras = type + "_extras";
  speed = type + "_speed";
  speed_get_packed_size = type + "_speed_get_packed_size";
  speed_pack = type + "_speed_pack";
}

std::string default_symbol(const pb::FieldDescriptor *field) {
  return c_type_name(field->containing_type()) + "_" + field->name() + "_default";
}
std::string default_data_symbol(const pb::FieldDescriptor *field) {
  return default_symbol(field) + "_data";
}
std::string oneof_case_constant(const pb::OneofDescriptor *oneof,
                                const pb::FieldDescriptor *field) {
  return c_type_name(oneof->containing_type()) + "_" + oneof->name() + "_case_" + field->name();
}
std::string oneof_not_set_constant(const pb::OneofDescriptor *oneof) {
  return c_type_name(oneof->containing_type()) + "_" + oneof->name() + "_case_NOT_SET";
}

void SymbolTable::add(const std::string &identifier, const std::string &owner) {
  auto [it, inserted] = owners_.emplace(identifier, owner);
  if (!inserted && it->second != owner) {
    collisions_.push_back("the C name " + identifier + " of " + owner + " is also the name of " +
                          it->second);
  }
  // The library's own names live under these prefixes.
  if (inserted && (identifier.rfind("quire_", 0) == 0 || identifier.rfind("QUIRE_", 0) == 0)) {
    collisions_.push_back("the C name " + identifier + " of " + owner +
                          " lies in the runtime library's namespace");
  }
}

void SymbolTable::add_file(const pb::FileDescriptor *file, bool with_source) {
  for (const pb::Descriptor *message : all_messages(file)) {
    const std::string owner = "message " + message->full_name();
    const MessageSymbols s(message);
    for (const std::string *name :
         {&s.type, &s.descriptor, &s.init_macro, &s.init, &s.get_packed_size, &s.pack,
          &s.pack_to_buffer, &s.unpack, &s.free_unpacked}) {
      add(*name, owner);
    }
    if (with_source) {
      for (const std::string *name :
           {&s.fields, &s.field_order_by_name, &s.number_ranges, &s.init_message, &s.field_formats,
            &s.oneof_names, &s.format, &s.extras, &s.speed, &s.speed_get_packed_size,
            &s.speed_pack}) {
        add(*name, owner);
      }
    }
    for (int i = 0; i < message->field_count(); ++i) {
      const pb::FieldDescriptor *field = message->field(i);
      if (!field_is_generated(field)) continue;
      // Default symbols exist only for some fields; reserving them for all keeps the check simple
      // and independent of default values.
      add(default_symbol(field), describe(field));
      add(default_data_symbol(field), describe(field));
    }
    for (int i = 0; i < message->real_oneof_decl_count(); ++i) {
      const pb::OneofDescriptor *oneof = message->oneof_decl(i);
      add(oneof_not_set_constant(oneof), "oneof " + oneof->full_name());
      for (int j = 0; j < oneof->field_count(); ++j) {
        if (!field_is_generated(oneof->field(j))) continue;
        add(oneof_case_constant(oneof, oneof->field(j)), describe(oneof->field(j)));
      }
    }
  }
  for (const pb::EnumDescriptor *enumeration : all_enums(file)) {
    const std::string owner = "enum " + enumeration->full_name();
    add(c_type_name(enumeration), owner);
    add(c_type_name(enumeration) + "_descriptor", owner);
    if (with_source) {
      add(c_type_name(enumeration) + "_values", owner);
      add(c_type_name(enumeration) + "_name_index", owner);
      add(c_type_name(enumeration) + "_number_ranges", owner);
    }
    for (int i = 0; i < enumeration->value_count(); ++i) {
      add(c_enum_constant(enumeration->value(i)),
          "enum value " + enumeration->full_name() + "." + enumeration->value(i)->name());
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    const pb::ServiceDescriptor *service = file->service(i);
    const std::string owner = "service " + service->full_name();
    const std::string type = c_type_name(service);
    add(type, owner);
    add(type + "_descriptor", owner);
    add(type + "_init", owner);
    if (with_source) {
      add(type + "_methods", owner);
      add(type + "_method_order_by_name", owner);
    }
    for (int j = 0; j < service->method_count(); ++j) {
      add(type + "_" + service->method(j)->name(), "method " + service->method(j)->full_name());
    }
  }
}

}  // namespace quire::compiler

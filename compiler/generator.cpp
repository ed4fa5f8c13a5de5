// SPDX-License-Identifier: MIT
// Assembles the two generated files. Everything the runtime cannot carry is decided here, before
// any text is written: a group is left out under omit_groups (with a warning), an extension is
// skipped with a warning, and a C name collision fails generation. Generated code never silently
// misbehaves; it either represents the schema faithfully or does not exist.
#include "generator.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "emit.h"
#include "names.h"
#include "quire.h"
#include "values.h"

namespace quire::compiler {

namespace {

void warn(const pb::FileDescriptor *file, const std::string &text) {
  std::cerr << "protoc-gen-quire: warning: " << file->name() << ": " << text << "\n";
}

bool is_c_identifier(const std::string &text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

bool parse_options(const std::string &parameter, Options *options, std::string *error) {
  std::vector<std::pair<std::string, std::string>> pairs;
  google::protobuf::compiler::ParseGeneratorParameter(parameter, &pairs);
  for (const auto &[key, value] : pairs) {
    if (key == "omit_groups" && value.empty()) {
      options->omit_groups = true;
    } else if (key == "link_prefix" && is_c_identifier(value)) {
      options->link_prefix = value;
    } else {
      *error = "protoc-gen-quire: unknown option '" + key + (value.empty() ? "" : "=" + value) +
               "' (known: omit_groups, link_prefix=<C identifier>)";
      return false;
    }
  }
  return true;
}

// Omitted groups and skipped extensions: warnings go to stderr, which protoc passes through, and
// name the file themselves.
void warn_unsupported(const pb::FileDescriptor *file, const Options &options) {
  for (const pb::Descriptor *message : all_messages(file)) {
    for (int i = 0; options.omit_groups && i < message->field_count(); ++i) {
      const pb::FieldDescriptor *field = message->field(i);
      if (!is_group(field)) continue;
      warn(file, "group field " + field->full_name() +
                     " omitted (omit_groups, no longer needed: quire encodes and decodes groups); "
                     "its data is kept as unknown fields");
    }
    for (int i = 0; i < message->extension_count(); ++i) {
      warn(file, "extension " + message->extension(i)->full_name() +
                     " skipped; its data is kept as unknown fields");
    }
  }
  for (int i = 0; i < file->extension_count(); ++i) {
    warn(file, "extension " + file->extension(i)->full_name() +
                   " skipped; its data is kept as unknown fields");
  }
}

void collect_dependencies(const pb::FileDescriptor *file,
                          std::set<const pb::FileDescriptor *> *out) {
  for (int i = 0; i < file->dependency_count(); ++i) {
    if (out->insert(file->dependency(i)).second) collect_dependencies(file->dependency(i), out);
  }
}

// Every name visible in the generated source: its own header and source, and every header included
// directly or through other headers.
bool check_names(const pb::FileDescriptor *file, std::string *error) {
  SymbolTable symbols;
  std::set<const pb::FileDescriptor *> dependencies;
  collect_dependencies(file, &dependencies);
  for (const pb::FileDescriptor *dependency : dependencies)
    symbols.add_file(dependency, false);
  symbols.add_file(file, true);
  if (symbols.collisions().empty()) return true;
  *error = "generated C names collide:";
  for (const std::string &collision : symbols.collisions())
    *error += "\n  " + collision;
  return false;
}

// The names other translation units link against: everything the header declares extern.
std::vector<std::string> external_symbols(const pb::FileDescriptor *file) {
  std::vector<std::string> out;
  for (const pb::EnumDescriptor *enumeration : all_enums(file))
    out.push_back(c_type_name(enumeration) + "_descriptor");
  for (const pb::Descriptor *message : all_messages(file)) {
    const MessageSymbols s(message);
    out.insert(out.end(), {s.descriptor, s.init, s.get_packed_size, s.pack, s.pack_to_buffer,
                           s.unpack, s.unpack_ex, s.check_ex, s.free_unpacked});
    for (int i = 0; i < message->field_count(); ++i) {
      const pb::FieldDescriptor *field = message->field(i);
      if (!field_is_generated(field)) continue;
      if (default_kind(field) == DefaultKind::kString) out.push_back(default_symbol(field));
      if (default_kind(field) == DefaultKind::kBytes) out.push_back(default_data_symbol(field));
    }
  }
  for (int i = 0; i < file->service_count(); ++i) {
    const pb::ServiceDescriptor *service = file->service(i);
    const std::string type = c_type_name(service);
    out.insert(out.end(), {type + "_descriptor", type + "_init"});
    for (int j = 0; j < service->method_count(); ++j)
      out.push_back(type + "_" + service->method(j)->name());
  }
  return out;
}

// Every path the generated files include: the file's own header (from its source) and the headers
// of its imports. One that an #include line cannot carry fails generation rather than writing C
// that does not compile, or includes another file.
bool check_include_paths(const pb::FileDescriptor *file, std::string *error) {
  std::vector<const pb::FileDescriptor *> included = {file};
  for (int i = 0; i < file->dependency_count(); ++i)
    included.push_back(file->dependency(i));
  for (const pb::FileDescriptor *f : included) {
    const std::string problem = include_path_problem(header_file_name(f));
    if (problem.empty()) continue;
    *error = "the path " + c_string_literal(f->name()) + " holds " + problem +
             ", which a C #include line cannot carry; rename the file";
    return false;
  }
  return true;
}

// A path in the banner comment: `*/` would end the comment and `/*` is a warning inside it, so a
// backslash separates the two characters; control characters become '?'.
std::string comment_text(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    if (i + 1 < text.size() &&
        ((c == '*' && text[i + 1] == '/') || (c == '/' && text[i + 1] == '*')))
      out += '\\';
  }
  return out;
}

std::string banner(const pb::FileDescriptor *file) {
  return "/* Generated by protoc-gen-quire " QUIRE_VERSION " from " + comment_text(file->name()) +
         ". Do not edit. */\n";
}

// The code is generated against this version of quire.h: an older quire.h lacks records or
// members it uses, and a later major version may have changed them.
std::string version_check(const pb::FileDescriptor *file) {
  const uint32_t major = QUIRE_VERSION_NUMBER / 1000000u;
  const std::string name = header_file_name(file);
  std::string out = "#if !defined(QUIRE_VERSION_NUMBER) || QUIRE_VERSION_NUMBER < " +
                    std::to_string(QUIRE_VERSION_NUMBER) + "u\n";
  out += "#error " +
         c_string_literal(name + " was generated by protoc-gen-quire " QUIRE_VERSION
                                 " and needs quire.h " QUIRE_VERSION
                                 " or newer: install that quire, or regenerate with the "
                                 "protoc-gen-quire of the quire you build against") +
         "\n";
  out += "#elif QUIRE_VERSION_NUMBER >= " + std::to_string((major + 1) * 1000000u) + "u\n";
  out += "#error " +
         c_string_literal(name + " was generated by protoc-gen-quire " QUIRE_VERSION " for quire " +
                          std::to_string(major) +
                          ".x: regenerate it with the protoc-gen-quire of the quire you build "
                          "against") +
         "\n";
  out += "#endif\n";
  return out;
}

// Lets quire.hpp find a message's descriptor from its type alone.
std::string cxx_traits(const pb::FileDescriptor *file) {
  const std::vector<const pb::Descriptor *> messages = all_messages(file);
  if (messages.empty()) return "";
  std::string out =
      "#ifdef __cplusplus\nnamespace quire {\ntemplate <class T>\nstruct message_traits;\n";
  for (const pb::Descriptor *message : messages) {
    const MessageSymbols s(message);
    out += "template <>\nstruct message_traits<" + s.type + "> {\n";
    out += "  static const quire_message_descriptor *descriptor() { return &" + s.descriptor +
           "; }\n};\n";
  }
  out += "}  /* namespace quire */\n#endif\n\n";
  return out;
}

std::string build_header(const pb::FileDescriptor *file, const Options &options) {
  std::string out = banner(file);
  const std::string guard = include_guard(file);
  out += "#ifndef " + guard + "\n#define " + guard + "\n\n";
  out += "#include <stddef.h>\n#include <stdint.h>\n";
  if (file_needs_math(file)) out += "#include <math.h>\n";
  out += "\n#include \"quire.h\"\n";
  out += version_check(file);
  for (int i = 0; i < file->dependency_count(); ++i) {
    out += "#include \"" + header_file_name(file->dependency(i)) + "\"\n";
  }
  if (!options.link_prefix.empty()) {
    out += "\n";
    for (const std::string &symbol : external_symbols(file))
      out += "#define " + symbol + " " + options.link_prefix + symbol + "\n";
  }
  out += "\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";

  const std::vector<const pb::Descriptor *> messages = all_messages(file);
  for (const pb::Descriptor *message : messages) {
    out += "typedef struct " + c_type_name(message) + " " + c_type_name(message) + ";\n";
  }
  for (int i = 0; i < file->service_count(); ++i) {
    const std::string type = c_type_name(file->service(i));
    out += "typedef struct " + type + " " + type + ";\n";
  }
  out += "\n";
  for (const pb::EnumDescriptor *enumeration : all_enums(file))
    emit_enum_type(enumeration, &out);
  for (const pb::Descriptor *message : messages)
    emit_message_struct(message, &out);
  for (const pb::Descriptor *message : messages)
    emit_message_prototypes(message, &out);
  for (int i = 0; i < file->service_count(); ++i)
    emit_service_declarations(file->service(i), &out);
  out += "#ifdef __cplusplus\n} /* extern \"C\" */\n#endif\n\n";
  out += cxx_traits(file);
  out += "#endif /* " + guard + " */\n";
  return out;
}

std::string build_source(const pb::FileDescriptor *file) {
  std::string out = banner(file);
  out += "#include \"" + header_file_name(file) + "\"\n#include \"quire_speed.h\"\n\n";
  for (const pb::Descriptor *message : all_messages(file))
    emit_speed_prototypes(message, &out);
  out += "\n";
  for (const pb::EnumDescriptor *enumeration : all_enums(file)) {
    emit_enum_descriptor(enumeration, &out);
  }
  for (const pb::Descriptor *message : all_messages(file)) {
    out += "/* " + message->full_name() + " */\n";
    emit_message_descriptor(message, &out);
    emit_message_functions(message, &out);
  }
  for (int i = 0; i < file->service_count(); ++i)
    emit_service_definitions(file->service(i), &out);
  return out;
}

void write_file(google::protobuf::compiler::GeneratorContext *context, const std::string &name,
                const std::string &text) {
  std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(context->Open(name));
  google::protobuf::io::CodedOutputStream coded(stream.get());
  coded.WriteRaw(text.data(), static_cast<int>(text.size()));
}

}  // namespace

bool Generator::Generate(const pb::FileDescriptor *file, const std::string &parameter,
                         google::protobuf::compiler::GeneratorContext *context,
                         std::string *error) const {
  Options options;
  if (!parse_options(parameter, &options, error)) return false;
  set_omit_groups(options.omit_groups);
  warn_unsupported(file, options);
  if (!check_names(file, error)) return false;
  if (!check_include_paths(file, error)) return false;
  write_file(context, header_file_name(file), build_header(file, options));
  write_file(context, source_file_name(file), build_source(file));
  return true;
}

}  // namespace quire::compiler

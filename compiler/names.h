/* SPDX-License-Identifier: MIT */
// C names of everything the generator emits. One mapping, used by every emitter, so a type, a
// member or a constant is spelled the same in the header, the source and the files that import it.
// The mapping depends only on the element's own .proto definition, never on what else is being
// compiled, so a file and its importers always agree; collisions the mapping cannot rule out are
// detected by SymbolTable and reported instead of being renamed behind the user's back.
#pragma once

#include <google/protobuf/descriptor.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quire::compiler {

namespace pb = google::protobuf;

// A name that would be a C or C++ keyword, a macro or type of the standard headers, or otherwise
// declared by the headers a translation unit may include before the generated code, gets a
// trailing underscore. escape_identifier is for global names (types, constants, functions);
// escape_member for struct and union members, which may keep the global-only names (tags,
// platform types) because the generated struct never spells them.
std::string escape_identifier(std::string_view name);
std::string escape_member(std::string_view name);

// Full protobuf name with '.' replaced by "__": package.Outer.Inner -> package__Outer__Inner.
std::string c_type_name(const pb::Descriptor *message);
std::string c_type_name(const pb::EnumDescriptor *enumeration);
std::string c_type_name(const pb::ServiceDescriptor *service);
// <enum type>_<value name>
std::string c_enum_constant(const pb::EnumValueDescriptor *value);
// <service type>_<method name>: the typed call of a method
std::string c_method_function(const pb::MethodDescriptor *method);

// foo/bar.proto -> foo/bar.quire.h and foo/bar.quire.c
std::string header_file_name(const pb::FileDescriptor *file);
std::string source_file_name(const pb::FileDescriptor *file);
std::string include_guard(const pb::FileDescriptor *file);
// Why a path cannot stand between the quotes of an #include line, or empty when it can.
std::string include_path_problem(const std::string &path);

// Options given with --quire_opt.
struct Options {
  // Leaves group fields out of the generated types, as generators before group support had to.
  // No longer needed; kept so that build scripts that pass it keep the types they had.
  bool omit_groups = false;
  // When set, every external symbol of the generated code links under this prefix, and the header
  // maps the usual name to it with #define. The library's own copies of the well-known types use
  // "quire_" so that its shared object exports nothing outside that namespace.
  std::string link_prefix;
};

// Whether the generator carries this field: every field, except groups under omit_groups.
bool field_is_generated(const pb::FieldDescriptor *field);
// Sets what field_is_generated answers for groups while one file is generated; the generator
// processes one file at a time, and every emitter must agree on the member list.
void set_omit_groups(bool omit);

// A field whose value is a nested message: a message field, or a group (a message encoded between
// start- and end-group tags instead of behind a length).
bool is_message_valued(const pb::FieldDescriptor *field);
bool is_group(const pb::FieldDescriptor *field);

// The struct members of one message. Member names are unique within the struct: a field or oneof
// keeps its declared name; one that had to be escaped gains underscores until it is free; a
// companion word gives way to both. The result depends on the message alone.
struct MessageLayout {
  struct Field {
    const pb::FieldDescriptor *descriptor;
    std::string member;     // the member (for a oneof member: its name inside the union)
    std::string companion;  // has_<name>, n_<name>, or the oneof's case word; empty when none
  };
  struct Oneof {
    const pb::OneofDescriptor *descriptor;
    std::string member;  // the union
    std::string case_word;
    std::vector<const pb::FieldDescriptor *> fields;  // in declaration order
  };
  // One entry per generated field, in declaration order.
  std::vector<Field> fields;
  std::vector<Oneof> oneofs;
  const Field &field(const pb::FieldDescriptor *descriptor) const;
  const Oneof *oneof_of(const pb::FieldDescriptor *descriptor) const;
};

MessageLayout layout_message(const pb::Descriptor *message);

// How a field is stored, as the runtime sees it.
enum class Presence {
  kNone,       // required, or implicit (proto3 without `optional`)
  kHasFlag,    // optional scalar or bytes: a quire_boolean has_<field>
  kReference,  // optional string or message: presence told by the reference
  kCount,      // repeated: a size_t n_<field>
  kOneofCase,  // member of a real oneof: the shared case word
};
Presence field_presence(const pb::FieldDescriptor *field);
bool is_map_entry_field(const pb::FieldDescriptor *field);
// A map entry's key or value that is not a message: written always, like a required field, with a
// default (zero, empty) standing in when an input lacks it.
bool map_entry_always_written(const pb::FieldDescriptor *field);
// Whether the descriptor labels the field required: declared so, or a map entry's key or value.
bool field_is_required(const pb::FieldDescriptor *field);

// Messages and enums of a file in the order they are declared, nested ones after their parent.
std::vector<const pb::Descriptor *> all_messages(const pb::FileDescriptor *file);
std::vector<const pb::EnumDescriptor *> all_enums(const pb::FileDescriptor *file);

// Every global C identifier that generated code declares, with a description of its owner. Adding
// the same identifier for two different owners is a collision.
class SymbolTable {
 public:
  void add(const std::string &identifier, const std::string &owner);
  // Adds every global name the generated header of `file` declares; with `with_source`, also the
  // file-scope names of its generated source.
  void add_file(const pb::FileDescriptor *file, bool with_source);
  const std::vector<std::string> &collisions() const { return collisions_; }

 private:
  std::map<std::string, std::string> owners_;
  std::vector<std::string> collisions_;
};

// Names derived from a message's C type name, shared by header and source.
struct MessageSymbols {
  explicit MessageSymbols(const pb::Descriptor *message);
  std::string type, descriptor, init_macro, init, get_packed_size, pack, pack_to_buffer, unpack,
      unpack_ex, check_ex, free_unpacked;
  // Static in the generated source.
  std::string fields, field_order_by_name, number_ranges, init_message, field_formats, oneof_names,
      format, group_fields, extras, speed, speed_get_packed_size, speed_pack, speed_pack_within,
      decode, decode_by_number, decode_fields, decode_steps, decode_dispatch, speed_release_fields;
};

std::string default_symbol(const pb::FieldDescriptor *field);       // T_<field>_default
std::string default_data_symbol(const pb::FieldDescriptor *field);  // T_<field>_default_data
std::string oneof_case_constant(const pb::OneofDescriptor *oneof, const pb::FieldDescriptor *field);
std::string oneof_not_set_constant(const pb::OneofDescriptor *oneof);

}  // namespace quire::compiler

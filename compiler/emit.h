/* SPDX-License-Identifier: MIT */
// The emitters, one per kind of generated element. Each appends C text to a string; the generator
// decides where in the header or source that text goes.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>

#include "names.h"

namespace quire::compiler {

// structs.cpp: the message struct, its oneof case constants and static initializer macro, the
// typed wrapper prototypes (header) and the wrapper definitions (source).
void emit_message_struct(const pb::Descriptor *message, std::string *out);
void emit_message_prototypes(const pb::Descriptor *message, std::string *out);
void emit_message_functions(const pb::Descriptor *message, std::string *out);

// descriptors.cpp: defaults, field table, name order, number ranges and the message descriptor.
void emit_message_descriptor(const pb::Descriptor *message, std::string *out);

// speed_tables.cpp: the message's own size and pack functions and the speed tables naming them
// (source); the prototypes go first so that messages can call each other's in any order.
// Whether the message gets its own size, pack and release functions: only up to a width, above
// which their straight-line code costs the C compiler more than it saves (see speed_tables.cpp).
// Wider messages leave those members of the speed tables null, which is the general path.
bool has_compiled_encoders(const pb::Descriptor *message);
// Whether it also gets the pack within bounds that pack_to_buffer uses: a narrower width still.
bool has_pack_within(const pb::Descriptor *message);
void emit_speed_prototypes(const pb::Descriptor *message, std::string *out);
void emit_speed_tables(const pb::Descriptor *message, std::string *out);
// release_fields.cpp: the message's own release of what its fields own, named by the speed
// tables (source, before them).
void emit_release_fields(const pb::Descriptor *message, std::string *out);

// decode_tables.cpp: the tables the decoder's hot loops read; returns the expression naming them
// for the speed tables ("NULL" when the message gets none).
std::string emit_decode_table(const pb::Descriptor *message, std::string *out);

// enums.cpp: the C enum (header) and its enum descriptor (source).
void emit_enum_type(const pb::EnumDescriptor *enumeration, std::string *out);
void emit_enum_descriptor(const pb::EnumDescriptor *enumeration, std::string *out);

// services.cpp: the service object struct and prototypes (header), its descriptor and functions
// (source).
void emit_service_declarations(const pb::ServiceDescriptor *service, std::string *out);
void emit_service_definitions(const pb::ServiceDescriptor *service, std::string *out);

// Run tables shared by message and enum descriptors: sorted distinct numbers -> run entries
// (first number, first index) followed by the sentinel.
std::string run_table(const std::string &c_name, const std::vector<int32_t> &sorted_numbers,
                      size_t *run_count);

}  // namespace quire::compiler

/* SPDX-License-Identifier: MIT */
// Every generated header of the test schemas and the well-known types, and message types from
// which every generated message type is reachable through message fields.
#pragma once

#include <vector>

#include <cstring>

#include "google/protobuf/any.quire.h"
#include "google/protobuf/api.quire.h"
#include "google/protobuf/compiler/plugin.quire.h"
#include "google/protobuf/descriptor.quire.h"
#include "google/protobuf/duration.quire.h"
#include "google/protobuf/empty.quire.h"
#include "google/protobuf/field_mask.quire.h"
#include "google/protobuf/source_context.quire.h"
#include "google/protobuf/struct.quire.h"
#include "google/protobuf/timestamp.quire.h"
#include "google/protobuf/type.quire.h"
#include "google/protobuf/wrappers.quire.h"
#include "qt/common/common.quire.h"
#include "qt/p2/groups.quire.h"
#include "qt/p2/types.quire.h"
#include "qt/p3/types.quire.h"

namespace quire_test {

// Each call builds a fresh vector, so a caller may reorder or trim it without affecting later
// calls; the pointers are to namespace-scope descriptors, so they stay valid for the whole
// program.
inline std::vector<const quire_message_descriptor *> all_roots() {
  return {&qt__p2__Everything_descriptor,
          &qt__p3__Everything_descriptor,
          &google__protobuf__FileDescriptorSet_descriptor,
          &google__protobuf__compiler__CodeGeneratorRequest_descriptor,
          &google__protobuf__compiler__CodeGeneratorResponse_descriptor,
          &google__protobuf__Any_descriptor,
          &google__protobuf__Api_descriptor,
          &google__protobuf__Duration_descriptor,
          &google__protobuf__Empty_descriptor,
          &google__protobuf__FieldMask_descriptor,
          &google__protobuf__Struct_descriptor,
          &google__protobuf__Timestamp_descriptor,
          &google__protobuf__DoubleValue_descriptor,
          &google__protobuf__FloatValue_descriptor,
          &google__protobuf__Int64Value_descriptor,
          &google__protobuf__UInt64Value_descriptor,
          &google__protobuf__Int32Value_descriptor,
          &google__protobuf__UInt32Value_descriptor,
          &google__protobuf__BoolValue_descriptor,
          &google__protobuf__StringValue_descriptor,
          &google__protobuf__BytesValue_descriptor};
}

// The roots, less the plugin protocol's types (they live in libprotoc, whose descriptors random
// trees cannot reach), and every test schema's types of their own.
inline std::vector<const quire_message_descriptor *> tree_roots() {
  // The result filters all_roots instead of listing the roots again, so a root added there also
  // reaches tree_roots unless it belongs to the plugin protocol.
  std::vector<const quire_message_descriptor *> all;
  // "google.protobuf.compiler." is 25 characters, so this drops only full names that start with
  // that whole prefix: CodeGeneratorRequest and CodeGeneratorResponse go, while
  // google.protobuf.Any stays because it differs from the prefix at the 17th character.
  for (const quire_message_descriptor *d : all_roots())
    if (std::strncmp(d->name, "google.protobuf.compiler.", 25) != 0) all.push_back(d);
  // The p2, p3 and groups schemas' own message types follow the filtered roots, so each of them is
  // a starting point even where a root's message fields could also reach it.
  for (const quire_message_descriptor *d :
       {&qt__p2__Required_descriptor, &qt__p2__Optional_descriptor, &qt__p2__Repeated_descriptor,
        &qt__p2__Packed_descriptor, &qt__p2__Defaults_descriptor, &qt__p2__Oneofs_descriptor,
        &qt__p2__Numbers_descriptor, &qt__p2__Maps_descriptor, &qt__p3__Implicit_descriptor,
        &qt__p3__Optional_descriptor, &qt__p3__Repeated_descriptor, &qt__p3__Unpacked_descriptor,
        &qt__p3__Oneofs_descriptor, &qt__p3__Maps_descriptor, &qt__p2__groups__Grouped_descriptor,
        &qt__p2__groups__Outer_descriptor})
    all.push_back(d);
  // The order is the filtered roots in all_roots order, then the schema types in the listed order.
  return all;
}

}  // namespace quire_test

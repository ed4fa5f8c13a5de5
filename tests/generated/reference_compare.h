// SPDX-License-Identifier: MIT
// What the differential tests share: a fresh libprotobuf message for a quire type, a comparison
// that counts NaN equal to NaN (random doubles and floats produce them on both sides), and the
// list of test schema types the random trees are drawn from.
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "generated_roots.h"
#include "qt/p2/groups.quire.h"
#include "random_tree.h"

namespace quire_test {

inline std::unique_ptr<google::protobuf::Message> new_reference(const quire_message_descriptor *d) {
  const google::protobuf::Message *prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(reference_descriptor(d));
  return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

inline bool same_values(const google::protobuf::Message &a, const google::protobuf::Message &b,
                        std::string *report) {
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  differencer.ReportDifferencesToString(report);
  return differencer.Compare(a, b);
}

inline quire_message *unpack(const quire_message_descriptor *d, const std::string &bytes) {
  return quire_message_unpack(d, nullptr, bytes.size(),
                              reinterpret_cast<const uint8_t *>(bytes.data()));
}

inline std::vector<const quire_message_descriptor *> schema_types() {
  return {
      &qt__common__Point_descriptor,  &qt__p2__Required_descriptor,  &qt__p2__Optional_descriptor,
      &qt__p2__Repeated_descriptor,   &qt__p2__Packed_descriptor,    &qt__p2__Defaults_descriptor,
      &qt__p2__Oneofs_descriptor,     &qt__p2__Numbers_descriptor,   &qt__p2__Keywords_descriptor,
      &qt__p2__Outer_descriptor,      &qt__p2__Maps_descriptor,      &qt__p2__Empty_descriptor,
      &qt__p2__Everything_descriptor, &qt__p3__Implicit_descriptor,  &qt__p3__Optional_descriptor,
      &qt__p3__Repeated_descriptor,   &qt__p3__Unpacked_descriptor,  &qt__p3__Oneofs_descriptor,
      &qt__p3__Maps_descriptor,       &qt__p3__Everything_descriptor};
}

// The group schema's roots, less any that schema_types() lists already: the format tests add them
// to their own lists (libprotobuf's JSON side reads them through group_twins.h).
inline std::vector<const quire_message_descriptor *> group_schema_types() {
  std::vector<const quire_message_descriptor *> types;
  const std::vector<const quire_message_descriptor *> listed = schema_types();
  for (const quire_message_descriptor *d :
       {&qt__p2__groups__Grouped_descriptor, &qt__p2__groups__Outer_descriptor})
    if (std::find(listed.begin(), listed.end(), d) == listed.end()) types.push_back(d);
  return types;
}

}  // namespace quire_test

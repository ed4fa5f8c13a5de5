// SPDX-License-Identifier: MIT
// libprotobuf 3.21's JSON util cannot read or write proto2 groups (it prints them wrongly and
// refuses every input holding one). The JSON mapping treats a group as an ordinary message field
// under its field's names, so a twin of the schema in which every group is an ordinary message
// field (same name, number and nested type) is read and written by the JSON util exactly as the
// mapping says the groups are. Values move between a message and its twin field by field, by
// number, never through bytes (the two encode those fields differently).
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quire_test {

// Whether a group field is reachable from the type through message fields.
inline bool reaches_group(const google::protobuf::Descriptor *type) {
  std::set<const google::protobuf::Descriptor *> seen;
  std::vector<const google::protobuf::Descriptor *> pending = {type};
  while (!pending.empty()) {
    const google::protobuf::Descriptor *d = pending.back();
    pending.pop_back();
    if (!seen.insert(d).second) continue;
    for (int i = 0; i < d->field_count(); ++i) {
      const google::protobuf::FieldDescriptor *field = d->field(i);
      if (field->type() == google::protobuf::FieldDescriptor::TYPE_GROUP) return true;
      if (field->message_type() != nullptr) pending.push_back(field->message_type());
    }
  }
  return false;
}

// Copies every set field of `from` into the field of the same number in `to`, whose type has the
// same shape (a type and its twin).
inline void copy_by_number(const google::protobuf::Message &from, google::protobuf::Message *to) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection *in = from.GetReflection();
  const google::protobuf::Reflection *out = to->GetReflection();
  std::vector<const FieldDescriptor *> fields;
  in->ListFields(from, &fields);
  for (const FieldDescriptor *f : fields) {
    const FieldDescriptor *t = to->GetDescriptor()->FindFieldByNumber(f->number());
    if (f->is_repeated()) {
      for (int i = 0; i < in->FieldSize(from, f); ++i) {
        switch (f->cpp_type()) {
#define QUIRE_TWIN_COPY(KIND, Name)                           \
  case FieldDescriptor::CPPTYPE_##KIND:                       \
    out->Add##Name(to, t, in->GetRepeated##Name(from, f, i)); \
    break;
          QUIRE_TWIN_COPY(INT32, Int32)
          QUIRE_TWIN_COPY(INT64, Int64)
          QUIRE_TWIN_COPY(UINT32, UInt32)
          QUIRE_TWIN_COPY(UINT64, UInt64)
          QUIRE_TWIN_COPY(FLOAT, Float)
          QUIRE_TWIN_COPY(DOUBLE, Double)
          QUIRE_TWIN_COPY(BOOL, Bool)
          QUIRE_TWIN_COPY(STRING, String)
          QUIRE_TWIN_COPY(ENUM, EnumValue)
#undef QUIRE_TWIN_COPY
          case FieldDescriptor::CPPTYPE_MESSAGE:
            copy_by_number(in->GetRepeatedMessage(from, f, i), out->AddMessage(to, t));
            break;
        }
      }
      continue;
    }
    switch (f->cpp_type()) {
#define QUIRE_TWIN_COPY(KIND, Name)                \
  case FieldDescriptor::CPPTYPE_##KIND:            \
    out->Set##Name(to, t, in->Get##Name(from, f)); \
    break;
      QUIRE_TWIN_COPY(INT32, Int32)
      QUIRE_TWIN_COPY(INT64, Int64)
      QUIRE_TWIN_COPY(UINT32, UInt32)
      QUIRE_TWIN_COPY(UINT64, UInt64)
      QUIRE_TWIN_COPY(FLOAT, Float)
      QUIRE_TWIN_COPY(DOUBLE, Double)
      QUIRE_TWIN_COPY(BOOL, Bool)
      QUIRE_TWIN_COPY(STRING, String)
      QUIRE_TWIN_COPY(ENUM, EnumValue)
#undef QUIRE_TWIN_COPY
      case FieldDescriptor::CPPTYPE_MESSAGE:
        copy_by_number(in->GetMessage(from, f), out->MutableMessage(to, t));
        break;
    }
  }
}

// The twins of the schema files it is asked for (and of what they import), in a pool of its own.
class GroupTwins {
 public:
  GroupTwins() = default;
  GroupTwins(const GroupTwins &) = delete;
  GroupTwins &operator=(const GroupTwins &) = delete;

  // A new, empty message of the twin of `type`.
  std::unique_ptr<google::protobuf::Message> new_twin(const google::protobuf::Descriptor *type) {
    add(type->file());
    const google::protobuf::Descriptor *twin = pool_.FindMessageTypeByName(type->full_name());
    return std::unique_ptr<google::protobuf::Message>(factory_.GetPrototype(twin)->New());
  }

  // libprotobuf's JSON parse of the text as the twin of the message's type, copied into it.
  bool json_to_message(const std::string &json, google::protobuf::Message *message,
                       const google::protobuf::util::JsonParseOptions &options = {}) {
    std::unique_ptr<google::protobuf::Message> twin = new_twin(message->GetDescriptor());
    if (!google::protobuf::util::JsonStringToMessage(json, twin.get(), options).ok()) return false;
    copy_by_number(*twin, message);
    return true;
  }

 private:
  void add(const google::protobuf::FileDescriptor *file) {
    if (pool_.FindFileByName(file->name()) != nullptr) return;
    for (int i = 0; i < file->dependency_count(); ++i)
      add(file->dependency(i));
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    std::vector<google::protobuf::DescriptorProto *> pending;
    for (auto &message : *proto.mutable_message_type())
      pending.push_back(&message);
    while (!pending.empty()) {
      google::protobuf::DescriptorProto *message = pending.back();
      pending.pop_back();
      for (auto &field : *message->mutable_field()) {
        if (field.type() == google::protobuf::FieldDescriptorProto::TYPE_GROUP)
          field.set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
      }
      for (auto &nested : *message->mutable_nested_type())
        pending.push_back(&nested);
    }
    pool_.BuildFile(proto);
  }

  google::protobuf::DescriptorPool pool_;
  google::protobuf::DynamicMessageFactory factory_{&pool_};
};

}  // namespace quire_test

// SPDX-License-Identifier: MIT
#include "core/init.h"
#include "core/preconditions.h"

#include <cstring>

#include "core/field_class.h"
#include "core/layout.h"

namespace quire::detail {

void message_init_generic(const quire_message_descriptor &descriptor, void *message) {
  std::memset(message, 0, descriptor.instance_size);
  static_cast<quire_message *>(message)->descriptor = &descriptor;
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    const quire_field_descriptor &field = descriptor.fields[i];
    // Arrays start empty whatever default the record carries.
    if (field.default_value == nullptr || field_class(field) == FieldClass::kRepeated) continue;
    void *member = member_address(message, field.offset);
    switch (field.type) {
      case QUIRE_TYPE_INT32:
      case QUIRE_TYPE_SINT32:
      case QUIRE_TYPE_SFIXED32:
      case QUIRE_TYPE_UINT32:
      case QUIRE_TYPE_FIXED32:
      case QUIRE_TYPE_FLOAT:
      case QUIRE_TYPE_BOOL:
      case QUIRE_TYPE_ENUM:
        std::memcpy(member, field.default_value, 4);
        break;
      case QUIRE_TYPE_INT64:
      case QUIRE_TYPE_SINT64:
      case QUIRE_TYPE_SFIXED64:
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
      case QUIRE_TYPE_DOUBLE:
        std::memcpy(member, field.default_value, 8);
        break;
      case QUIRE_TYPE_STRING:
      case QUIRE_TYPE_MESSAGE:
        // The default is shared, not copied; free and the emission rule recognise it by identity.
        std::memcpy(member, &field.default_value, sizeof(void *));
        break;
      case QUIRE_TYPE_BYTES:
        std::memcpy(member, field.default_value, sizeof(quire_binary_data));
        break;
      default:
        break;
    }
  }
}

}  // namespace quire::detail

extern "C" void quire_message_init(const quire_message_descriptor *descriptor, void *message) {
  if (descriptor == nullptr || message == nullptr) [[unlikely]]
    return;
  QUIRE_EXPECT_DESCRIPTOR(descriptor);
  // A hand-written descriptor may leave `init` out: the decoder's generic path serves it then.
  quire::detail::message_init_any(*descriptor, message);
}

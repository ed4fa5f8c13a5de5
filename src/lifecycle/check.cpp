// Validation of a hand-built tree: every message carries a message descriptor magic, every
// reference that a required label, an element count or a byte length promises exists wherever the
// encoders would read it, and the whole encoding can be counted in a size_t. Nothing else is
// examined on purpose (scalar values, text contents, oneof case values, whether a nested descriptor
// matches the field's type), so a tree that passes can be measured and encoded without touching a
// null reference, and the test stays cheap.
#include "core/emission.h"
#include "core/layout.h"
#include "core/status.h"
#include "core/wire.h"
#include "encode/size.h"
#include "quire.h"

namespace quire::detail {
namespace {

bool message_passes(const quire_message *message);

// A byte length above 0 promises data.
inline bool bytes_pass(const quire_binary_data &bytes) {
  return bytes.len == 0 || bytes.data != nullptr;
}

bool repeated_field_passes(const void *message, const quire_field_descriptor &field) {
  const size_t count = element_count(message, field);
  if (count == 0) return true;
  const void *elements = member_at<const void *>(message, field.offset);
  if (elements == nullptr) return false;
  switch (field.type) {
    case QUIRE_TYPE_STRING: {
      const auto *texts = static_cast<const char *const *>(elements);
      for (size_t i = 0; i < count; ++i) {
        if (texts[i] == nullptr) return false;
      }
      return true;
    }
    case QUIRE_TYPE_BYTES: {
      const auto *blocks = static_cast<const quire_binary_data *>(elements);
      for (size_t i = 0; i < count; ++i) {
        if (!bytes_pass(blocks[i])) return false;
      }
      return true;
    }
    case QUIRE_TYPE_MESSAGE: {
      const auto *messages = static_cast<const quire_message *const *>(elements);
      for (size_t i = 0; i < count; ++i) {
        if (!message_passes(messages[i])) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

bool singular_field_passes(const void *message, const quire_field_descriptor &field) {
  switch (field.type) {
    case QUIRE_TYPE_MESSAGE: {
      const auto *nested = member_at<const quire_message *>(message, field.offset);
      if (nested == nullptr && field.label != QUIRE_LABEL_REQUIRED) return true;
      return message_passes(nested);
    }
    case QUIRE_TYPE_STRING:
      return field.label != QUIRE_LABEL_REQUIRED ||
             member_at<const char *>(message, field.offset) != nullptr;
    case QUIRE_TYPE_BYTES:
      // Exactly the values the encoders write: a oneof member that gets here is the selected one.
      return !field_is_emitted(message, field) ||
             bytes_pass(member_at<quire_binary_data>(message, field.offset));
    default:
      return true;
  }
}

bool message_passes(const quire_message *message) {
  if (message == nullptr) return false;
  const quire_message_descriptor *descriptor = message->descriptor;
  if (descriptor == nullptr || descriptor->magic != QUIRE_MESSAGE_DESCRIPTOR_MAGIC) return false;
  for (uint32_t i = 0; i < descriptor->field_count; ++i) {
    const quire_field_descriptor &field = descriptor->fields[i];
    if (is_oneof_member(field) && !oneof_selects(message, field)) continue;
    const bool passes = field.label == QUIRE_LABEL_REPEATED ? repeated_field_passes(message, field)
                                                            : singular_field_passes(message, field);
    if (!passes) return false;
  }
  // Unknown fields are written back as they are, so their records must exist.
  if (message->unknown_field_count != 0) {
    if (message->unknown_fields == nullptr) return false;
    for (size_t i = 0; i < message->unknown_field_count; ++i) {
      const quire_unknown_field &record = message->unknown_fields[i];
      if (record.len != 0 && record.data == nullptr) return false;
    }
  }
  return true;
}

// A tree whose encoding reaches SIZE_MAX bytes cannot be sized, packed into memory or counted.
bool tree_passes(const quire_message *message) {
  return message_passes(message) && to_size(message_packed_size(message)) < SIZE_MAX;
}

}  // namespace
}  // namespace quire::detail

extern "C" quire_boolean quire_message_check(const quire_message *message) {
  return quire::detail::tree_passes(message) ? 1 : 0;
}

extern "C" quire_boolean quire_message_check_ex(const quire_message *message,
                                                quire_status *status) {
  const bool passes = quire::detail::tree_passes(message);
  if (passes) {
    quire::detail::set_ok(status);
  } else {
    quire::detail::set_status(status, QUIRE_ERROR_INVALID_MESSAGE, 0, "invalid message");
  }
  return passes ? 1 : 0;
}

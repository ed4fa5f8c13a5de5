// SPDX-License-Identifier: MIT
// Validation of a hand-built tree: every message carries a message descriptor magic, every
// reference that a required label, an element count or a byte length promises exists wherever the
// encoders would read it, and the whole encoding can be counted in a size_t. Nothing else is
// examined on purpose (scalar values, text contents, oneof case values, whether a nested descriptor
// matches the field's type), so a tree that passes can be measured and encoded without touching a
// null reference, and the test stays cheap. When a caller wants to know why, the first broken rule
// is recorded and the field path is built while the walk unwinds.
//
// The debug checks of the encoders walk the same rules with those left out that the encoders do
// not need: a null text or message is written as an empty value, a size that cannot be counted is
// reported as SIZE_MAX, and measuring reads no byte data, only lengths.
#include "lifecycle/check.h"

#include "core/emission.h"
#include "core/field_class.h"
#include "core/field_path.h"
#include "core/layout.h"
#include "core/preconditions.h"
#include "core/status.h"
#include "core/wire.h"
#include "encode/size.h"
#include "quire.h"

namespace quire::detail {
namespace {

// What the walk found; `path` is built only when a status is wanted.
struct CheckFailure {
  CheckFailure(bool wants, bool encoders, bool data)
      : wants_text(wants), encoders_only(encoders), reads_data(data) {}
  bool wants_text;
  bool encoders_only;
  bool reads_data;
  const char *rule = nullptr;
  FieldPath path;

  [[gnu::cold, gnu::noinline]] bool fail(const char *broken) {
    rule = broken;
    return false;
  }
  // A null text or message where the encoders write an empty value.
  bool null_value(const char *broken) { return encoders_only || fail(broken); }
  // A length above 0 with null data, where the walk reads no data.
  bool null_data(const char *broken) { return !reads_data || fail(broken); }
  [[gnu::cold, gnu::noinline]] bool through(const quire_field_descriptor &field, size_t index) {
    if (wants_text) path.prepend(&field, field.number, index);
    return false;
  }
};

bool message_passes(const quire_message *message, CheckFailure *failure);

// A byte length above 0 promises data.
inline bool bytes_pass(const quire_binary_data &bytes) {
  return bytes.len == 0 || bytes.data != nullptr;
}

// A nested message: its own rule, or the rule broken inside it.
bool nested_passes(const quire_message *nested, CheckFailure *failure, const char *null_rule) {
  if (nested == nullptr) return failure != nullptr && failure->null_value(null_rule);
  return message_passes(nested, failure);
}

// Which rule a repeated field breaks, reported at element `index`; true when it keeps them all.
bool repeated_field_passes(const void *message, const quire_field_descriptor &field,
                           CheckFailure *failure, size_t &index) {
  index = kNoIndex;
  const size_t count = element_count(message, field);
  if (count == 0) return true;
  const void *elements = member_at<const void *>(message, field.offset);
  if (elements == nullptr)
    return failure != nullptr && failure->fail("element count above 0 with a null array");
  switch (field.type) {
    case QUIRE_TYPE_STRING: {
      const auto *texts = static_cast<const char *const *>(elements);
      for (index = 0; index < count; ++index) {
        if (texts[index] == nullptr) return failure != nullptr && failure->null_value("null text");
      }
      return true;
    }
    case QUIRE_TYPE_BYTES: {
      const auto *blocks = static_cast<const quire_binary_data *>(elements);
      for (index = 0; index < count; ++index) {
        if (!bytes_pass(blocks[index]))
          return failure != nullptr && failure->null_data("byte length above 0 with null data");
      }
      return true;
    }
    case QUIRE_TYPE_MESSAGE: {
      const auto *messages = static_cast<const quire_message *const *>(elements);
      for (index = 0; index < count; ++index) {
        if (!nested_passes(messages[index], failure, "null message")) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

bool singular_field_passes(const void *message, const quire_field_descriptor &field,
                           FieldClass kind, CheckFailure *failure) {
  const bool required = kind == FieldClass::kRequired;
  switch (field.type) {
    case QUIRE_TYPE_MESSAGE: {
      const auto *nested = member_at<const quire_message *>(message, field.offset);
      if (nested == nullptr && !required) return true;
      return nested_passes(nested, failure, "required message is null");
    }
    case QUIRE_TYPE_STRING:
      if (!required || member_at<const char *>(message, field.offset) != nullptr) return true;
      return failure != nullptr && failure->null_value("required text is null");
    case QUIRE_TYPE_BYTES:
      // Exactly the values the encoders write: a oneof member that gets here is the selected one.
      if (!field_is_emitted(message, field) ||
          bytes_pass(member_at<quire_binary_data>(message, field.offset)))
        return true;
      return failure != nullptr && failure->null_data("byte length above 0 with null data");
    default:
      return true;
  }
}

bool message_passes(const quire_message *message, CheckFailure *failure) {
  if (message == nullptr) return failure != nullptr && failure->fail("message is null");
  const quire_message_descriptor *descriptor = message->descriptor;
  if (descriptor == nullptr)
    return failure != nullptr &&
           failure->fail("message has no descriptor (not set up with its _INIT or _init?)");
  if (descriptor->magic != QUIRE_MESSAGE_DESCRIPTOR_MAGIC)
    return failure != nullptr && failure->fail("descriptor lacks the message descriptor magic");
  for (uint32_t i = 0; i < descriptor->field_count; ++i) {
    const quire_field_descriptor &field = descriptor->fields[i];
    const FieldClass kind = field_class(field);
    if (kind == FieldClass::kOneofMember && !oneof_selects(message, field)) continue;
    size_t index = kNoIndex;
    const bool passes = kind == FieldClass::kRepeated
                            ? repeated_field_passes(message, field, failure, index)
                            : singular_field_passes(message, field, kind, failure);
    if (!passes) return failure != nullptr && failure->through(field, index);
  }
  // Unknown fields are written back as they are, so their records must exist.
  if (message->unknown_field_count != 0) {
    if (message->unknown_fields == nullptr)
      return failure != nullptr && failure->fail("unknown field count above 0 with a null array");
    for (size_t i = 0; i < message->unknown_field_count; ++i) {
      const quire_unknown_field &record = message->unknown_fields[i];
      if (record.len != 0 && record.data == nullptr)
        return failure != nullptr &&
               failure->null_data("unknown field with a length and null data");
    }
  }
  return true;
}

// A tree whose encoding reaches SIZE_MAX bytes cannot be sized, packed into memory or counted.
bool tree_passes(const quire_message *message, CheckFailure *failure) {
  if (!message_passes(message, failure)) return false;
  if (failure != nullptr && failure->encoders_only) return true;
  if (to_size(message_packed_size(message)) < SIZE_MAX) return true;
  return failure != nullptr && failure->fail("encoding too large to count in a size_t");
}

// The first broken rule, with its field path, as QUIRE_ERROR_INVALID_MESSAGE.
void report(const CheckFailure &failure, quire_status *status) {
  if (status == nullptr) return;
  char path[FieldPath::kMaxText];
  failure.path.write(path);
  if (failure.path.empty()) {
    set_status(status, QUIRE_ERROR_INVALID_MESSAGE, 0, "%s", failure.rule);
  } else {
    set_status(status, QUIRE_ERROR_INVALID_MESSAGE, 0, "%s: %s", path, failure.rule);
  }
}

}  // namespace

bool encoders_can_walk(const quire_message *message, bool reads_data, quire_status *status) {
  CheckFailure failure(status != nullptr, true, reads_data);
  if (tree_passes(message, &failure)) return true;
  report(failure, status);
  return false;
}

// Defined beside the walk it asks; declared with the other checks in core/preconditions.h, so
// that the encoders below this room can call it without including it.
void expect_encodable(const char *function, const quire_message *message, Encoder encoder) {
  if (message == nullptr) precondition_failed(function, nullptr, "message must not be null");
  quire_status status;
  if (!encoders_can_walk(message, encoder != Encoder::kMeasure, &status))
    precondition_failed(function, nullptr, status.message);
  if (encoder == Encoder::kMemory && quire_message_get_packed_size(message) == SIZE_MAX)
    precondition_failed(function, nullptr, "encoding too large to count in a size_t");
}

}  // namespace quire::detail

extern "C" quire_boolean quire_message_check(const quire_message *message) {
  return quire::detail::tree_passes(message, nullptr) ? 1 : 0;
}

extern "C" quire_boolean quire_message_check_ex(const quire_message *message,
                                                quire_status *status) {
  using namespace quire::detail;
  if (message == nullptr) [[unlikely]] {
    report_null_argument(status, "message");
    return 0;
  }
  CheckFailure failure(status != nullptr, false, true);
  if (tree_passes(message, &failure)) {
    set_ok(status);
    return 1;
  }
  report(failure, status);
  return 0;
}

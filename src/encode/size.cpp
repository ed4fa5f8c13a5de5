// One pass over the fields; fixed-width and bool runs are measured by multiplication without
// visiting their elements.
#include "encode/size.h"

#include <cstring>

#include "core/emission.h"
#include "core/layout.h"
#include "core/tables.h"
#include "core/wire.h"

namespace quire::detail {

size_t value_payload_size(uint32_t type, const void *member) {
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_ENUM:
      return int32_payload_size(*static_cast<const int32_t *>(member));
    case QUIRE_TYPE_SINT32:
      return varint_size32(zigzag32(*static_cast<const int32_t *>(member)));
    case QUIRE_TYPE_UINT32:
      return varint_size32(*static_cast<const uint32_t *>(member));
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_UINT64:
      return varint_size64(*static_cast<const uint64_t *>(member));
    case QUIRE_TYPE_SINT64:
      return varint_size64(zigzag64(*static_cast<const int64_t *>(member)));
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_FIXED32:
    case QUIRE_TYPE_FLOAT:
      return 4;
    case QUIRE_TYPE_SFIXED64:
    case QUIRE_TYPE_FIXED64:
    case QUIRE_TYPE_DOUBLE:
      return 8;
    case QUIRE_TYPE_BOOL:
      return 1;
    case QUIRE_TYPE_STRING: {
      const char *text = *static_cast<const char *const *>(member);
      if (text == nullptr) return 1;
      size_t length = std::strlen(text);
      return length_prefix_size(length) + length;
    }
    case QUIRE_TYPE_BYTES: {
      size_t length = static_cast<const quire_binary_data *>(member)->len;
      return length_prefix_size(length) + length;
    }
    case QUIRE_TYPE_MESSAGE: {
      const quire_message *nested = *static_cast<const quire_message *const *>(member);
      if (nested == nullptr) return 1;
      size_t length = message_packed_size(nested);
      return length_prefix_size(length) + length;
    }
    default:
      return 0;
  }
}

namespace {

template <class T, class SizeOf>
inline size_t sum_sizes(const void *array, size_t count, SizeOf size_of) {
  const T *elements = static_cast<const T *>(array);
  size_t total = 0;
  for (size_t i = 0; i < count; ++i)
    total += size_of(elements[i]);
  return total;
}

}  // namespace

size_t packed_payload_size(uint32_t type, const void *array, size_t count) {
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_ENUM:
      return sum_sizes<int32_t>(array, count, int32_payload_size);
    case QUIRE_TYPE_SINT32:
      return sum_sizes<int32_t>(array, count, [](int32_t v) { return varint_size32(zigzag32(v)); });
    case QUIRE_TYPE_UINT32:
      return sum_sizes<uint32_t>(array, count, varint_size32);
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_UINT64:
      return sum_sizes<uint64_t>(array, count, varint_size64);
    case QUIRE_TYPE_SINT64:
      return sum_sizes<int64_t>(array, count, [](int64_t v) { return varint_size64(zigzag64(v)); });
    case QUIRE_TYPE_BOOL:
      return count;
    default:
      return count * fixed_width(type);
  }
}

size_t field_packed_size(const void *message, const quire_field_descriptor &field) {
  const size_t tag = tag_size(field.number);
  if (field.label != QUIRE_LABEL_REPEATED) {
    if (!field_is_emitted(message, field) || field.type >= kTypeCodeCount) return 0;
    return tag + value_payload_size(field.type, member_address(message, field.offset));
  }
  const size_t count = element_count(message, field);
  if (count == 0) return 0;
  if (is_packed(field)) {
    if (!packs_as_run(field.type)) return tag + 1;
    const void *array = member_at<const void *>(message, field.offset);
    size_t payload = packed_payload_size(field.type, array, count);
    return tag + length_prefix_size(payload) + payload;
  }
  if (field.type >= kTypeCodeCount) return 0;
  const char *array = member_at<const char *>(message, field.offset);
  const size_t stride = element_size(field.type);
  size_t total = count * tag;
  if (const uint32_t width = fixed_width(field.type); width != 0) return total + count * width;
  if (field.type == QUIRE_TYPE_BOOL) return total + count;
  for (size_t i = 0; i < count; ++i)
    total += value_payload_size(field.type, array + i * stride);
  return total;
}

size_t message_packed_size(const quire_message *message) {
  const quire_message_descriptor &descriptor = *message->descriptor;
  size_t total = 0;
  for (uint32_t i = 0; i < descriptor.field_count; ++i) {
    total += field_packed_size(message, descriptor.fields[i]);
  }
  for (uint32_t i = 0; i < message->unknown_field_count; ++i) {
    const quire_unknown_field &unknown = message->unknown_fields[i];
    total += tag_size(unknown.tag) + unknown.len;
  }
  return total;
}

}  // namespace quire::detail

extern "C" size_t quire_message_get_packed_size(const quire_message *message) {
  return quire::detail::message_packed_size(message);
}

// Exact encoded sizes, by the walk the encoders use. Fixed-width and bool runs are measured by one
// multiplication without visiting their elements; everything else by the same codecs that write
// the bytes.
#include "encode/size.h"

#include <cstring>

#include "core/layout.h"
#include "core/speed.h"
#include "core/tables.h"
#include "core/wire.h"
#include "encode/walk.h"
#include "encode/wire.h"

namespace quire::detail {

namespace {

inline size_t scalar_payload_size(uint32_t type, const void *member) {
  return with_scalar_codec(type, [&]<uint32_t T>(TypeCode<T>) -> size_t {
    using C = Codec<T>;
    return C::size(load<typename C::Element>(member));
  });
}

}  // namespace

size_t value_payload_size(uint32_t type, const void *member) {
  if (type <= QUIRE_TYPE_ENUM) return scalar_payload_size(type, member);
  switch (type) {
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

size_t packed_payload_size(uint32_t type, const void *array, size_t count) {
  return with_scalar_codec(type, [&]<uint32_t T>(TypeCode<T>) -> size_t {
    using C = Codec<T>;
    if constexpr (C::kWidth != 0) {
      return count * C::kWidth;
    } else if constexpr (T == QUIRE_TYPE_BOOL) {
      return count;
    } else {
      const auto *elements = static_cast<const typename C::Element *>(array);
      size_t total = 0;
      for (size_t i = 0; i < count; ++i)
        total += C::size(elements[i]);
      return total;
    }
  });
}

namespace {

struct Measure {
  size_t total = 0;

  void scalar(const quire_field_descriptor &field, uint32_t type, const void *member) {
    total += tag_size(field.number) + scalar_payload_size(type, member);
  }
  // Texts and byte blocks are measured here; only nested messages take the call, which recurses.
  void single(const quire_field_descriptor &field, const void *member) {
    size_t payload;
    if (field.type == QUIRE_TYPE_STRING) {
      const char *text = *static_cast<const char *const *>(member);
      const size_t length = text == nullptr ? 0 : std::strlen(text);
      payload = length_prefix_size(length) + length;
    } else if (field.type == QUIRE_TYPE_BYTES) {
      const size_t length = static_cast<const quire_binary_data *>(member)->len;
      payload = length_prefix_size(length) + length;
    } else {
      payload = value_payload_size(field.type, member);
    }
    total += tag_size(field.number) + payload;
  }
  void repeated(const quire_field_descriptor &field, const void *array, size_t count) {
    total += count * tag_size(field.number);
    if (packs_as_run(field.type)) {
      total += packed_payload_size(field.type, array, count);
      return;
    }
    const char *elements = static_cast<const char *>(array);
    const size_t stride = element_size(field.type);
    for (size_t i = 0; i < count; ++i)
      total += value_payload_size(field.type, elements + i * stride);
  }
  void packed_run(const quire_field_descriptor &field, const void *array, size_t count) {
    const size_t payload = packed_payload_size(field.type, array, count);
    total += tag_size(field.number) + length_prefix_size(payload) + payload;
  }
  void empty_run(const quire_field_descriptor &field) { total += tag_size(field.number) + 1; }
  void unknown(const quire_unknown_field &record) { total += tag_size(record.tag) + record.len; }
};

}  // namespace

size_t field_packed_size(const void *message, const quire_field_descriptor &field) {
  Measure measure;
  visit_field(message, field, measure);
  return measure.total;
}

size_t message_packed_size(const quire_message *message) {
  if (const auto fast = fast_packed_size(message->descriptor)) return fast(message);
  Measure measure;
  walk_message(message, measure);
  return measure.total;
}

}  // namespace quire::detail

extern "C" size_t quire_message_get_packed_size(const quire_message *message) {
  return quire::detail::message_packed_size(message);
}

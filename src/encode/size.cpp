// SPDX-License-Identifier: MIT
// Exact encoded sizes, by the walk the encoders use. Fixed-width and bool runs are measured by one
// multiplication without visiting their elements; everything else by the same codecs that write
// the bytes.
#include "encode/size.h"
#include "core/preconditions.h"

#include <cstring>

#include "core/layout.h"
#include "core/speed.h"
#include "core/tables.h"
#include "core/wire.h"
#include "encode/walk.h"
#include "encode/writers.h"

namespace quire::detail {

namespace {

inline uint64_t scalar_payload_size(uint32_t type, const void *member) {
  return with_scalar_codec(type, [&]<uint32_t T>(TypeCode<T>) -> uint64_t {
    using C = Codec<T>;
    return C::size(load<typename C::Element>(member));
  });
}

}  // namespace

uint64_t value_payload_size(uint32_t type, const void *member) {
  switch (type) {
    case QUIRE_TYPE_STRING: {
      const char *text = *static_cast<const char *const *>(member);
      if (text == nullptr) return 1;
      const uint64_t length = std::strlen(text);
      return length_prefix_size(length) + length;
    }
    case QUIRE_TYPE_BYTES: {
      const uint64_t length = static_cast<const quire_binary_data *>(member)->len;
      return add_saturating(length_prefix_size(length), length);
    }
    default: {
      const quire_message *nested = *static_cast<const quire_message *const *>(member);
      if (nested == nullptr) return 1;
      const uint64_t length = message_packed_size(nested);
      return add_saturating(length_prefix_size(length), length);
    }
  }
}

// A run's elements are in memory, so their sum cannot pass 2^64 (at most 10 bytes each).
uint64_t packed_payload_size(uint32_t type, const void *array, size_t count) {
  return with_scalar_codec(type, [&]<uint32_t T>(TypeCode<T>) -> uint64_t {
    using C = Codec<T>;
    if constexpr (C::kWidth != 0) {
      return uint64_t{count} * C::kWidth;
    } else if constexpr (T == QUIRE_TYPE_BOOL) {
      return count;
    } else {
      const auto *elements = static_cast<const typename C::Element *>(array);
      uint64_t total = 0;
      for (size_t i = 0; i < count; ++i)
        total += C::size(elements[i]);
      return total;
    }
  });
}

namespace {

struct Measure {
  uint64_t total = 0;

  void add(uint64_t bytes) { total = add_saturating(total, bytes); }

  // At most 15 bytes: added without the saturation test (see kSizeSaturated).
  void scalar(const quire_field_descriptor &field, uint32_t type, const void *member) {
    total += tag_size(field.number) + scalar_payload_size(type, member);
  }
  // Texts and byte blocks are measured here; only nested messages take the call, which recurses.
  void single(const quire_field_descriptor &field, const void *member) {
    uint64_t payload;
    if (field.type == QUIRE_TYPE_STRING) {
      const char *text = *static_cast<const char *const *>(member);
      const uint64_t length = text == nullptr ? 0 : std::strlen(text);
      payload = length_prefix_size(length) + length;
    } else if (field.type == QUIRE_TYPE_BYTES) {
      const uint64_t length = static_cast<const quire_binary_data *>(member)->len;
      payload = add_saturating(length_prefix_size(length), length);
    } else {
      payload = value_payload_size(field.type, member);
    }
    // The payload is at most the mark (see kSizeSaturated), so adding the tag cannot wrap.
    add(tag_size(field.number) + payload);
  }
  void repeated(const quire_field_descriptor &field, const void *array, size_t count) {
    add(multiply_saturating(count, tag_size(field.number)));
    if (packs_as_run(field.type)) {
      add(packed_payload_size(field.type, array, count));
      return;
    }
    const char *elements = static_cast<const char *>(array);
    const size_t stride = element_size(field.type);
    for (size_t i = 0; i < count; ++i)
      add(value_payload_size(field.type, elements + i * stride));
  }
  // A group has no length prefix: its fields lie between a start- and an end-group tag of its
  // number. A null one (a required group never set, an element left null) is the two tags alone.
  void group(const quire_field_descriptor &field, const void *member) {
    const quire_message *nested = *static_cast<const quire_message *const *>(member);
    add(2 * tag_size(field.number));
    if (nested != nullptr) add(message_packed_size(nested));
  }
  void groups(const quire_field_descriptor &field, const void *array, size_t count) {
    add(multiply_saturating(count, 2 * tag_size(field.number)));
    const auto *elements = static_cast<const quire_message *const *>(array);
    for (size_t i = 0; i < count; ++i)
      if (elements[i] != nullptr) add(message_packed_size(elements[i]));
  }
  void packed_run(const quire_field_descriptor &field, const void *array, size_t count) {
    const uint64_t payload = packed_payload_size(field.type, array, count);
    add(tag_size(field.number) + length_prefix_size(payload) + payload);
  }
  void empty_run(const quire_field_descriptor &field) { total += tag_size(field.number) + 1; }
  void unknown(const quire_unknown_field &record) {
    add(add_saturating(tag_size(record.tag), record.len));
  }
};

}  // namespace

namespace {

// Out of line, so that the generated function is reached by a jump: the walk's registers and stack
// frame are set up only for the descriptors that take it.
[[gnu::noinline]] uint64_t walk_packed_size(const quire_message *message) {
  Measure measure;
  walk_message(message, measure);
  return measure.total;
}

}  // namespace

namespace {

// Inlined into the public entry as well, which then reaches the generated function by one call
// instead of two: a small message's whole measure is a few hundred instructions.
[[gnu::always_inline]] inline uint64_t packed_size_of(const quire_message *message) {
  if (const auto fast = fast_packed_size(message->descriptor)) return fast(message);
  return walk_packed_size(message);
}

}  // namespace

uint64_t message_packed_size(const quire_message *message) {
  return packed_size_of(message);
}

}  // namespace quire::detail

extern "C" size_t quire_message_get_packed_size(const quire_message *message) {
  if (message == nullptr) [[unlikely]]
    return 0;
  QUIRE_EXPECT_ENCODABLE(message, kMeasure);
  return quire::detail::to_size(quire::detail::packed_size_of(message));
}

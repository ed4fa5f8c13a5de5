// SPDX-License-Identifier: MIT
// quire_message_pack: one pass into caller memory, no size pre-pass. A value whose length prefix
// depends on bytes not yet written (a nested message, a packed run) gets the shortest prefix that
// can be right; when the written length needs more, the bytes behind it move up. Moving is cheaper
// than measuring first because measuring a nested message costs a whole walk of its subtree, while
// the move is one memmove and only happens for values of 128 bytes or more.
#include <cstring>

#include "core/layout.h"
#include "core/preconditions.h"
#include "core/speed.h"
#include "core/tables.h"
#include "core/wire.h"
#include "encode/size.h"
#include "encode/walk.h"
#include "encode/writers.h"
#include "quire.h"

namespace quire::detail {
namespace {

size_t pack_message(const quire_message *message, uint8_t *out);

// Writes the length prefix of the `length` bytes that were written `reserved` bytes behind `at`,
// moving them when the prefix takes another number of bytes. Returns prefix + length.
size_t settle_length_prefix(uint8_t *at, size_t reserved, size_t length) {
  const size_t prefix = length_prefix_size(length);
  // The bytes were just written to one object, so the length is below half the address space; the
  // mask says so to compilers that otherwise warn about a move as long as a prefix can announce.
  if (prefix != reserved) std::memmove(at + prefix, at + reserved, length & (SIZE_MAX >> 1));
  write_varint64(length, at);
  return prefix + length;
}

struct WriteToMemory {
  uint8_t *out;

  void scalar(const quire_field_descriptor &field, uint32_t type, const void *member) {
    out += write_scalar(field.number, type, member, out);
  }

  void single(const quire_field_descriptor &field, const void *member) {
    out += write_value(field.number, field.type, member, out);
  }

  void repeated(const quire_field_descriptor &field, const void *array, size_t count) {
    const uint32_t number = field.number;
    if (packs_as_run(field.type)) {
      with_scalar_codec(field.type, [&]<uint32_t T>(TypeCode<T>) {
        using C = Codec<T>;
        constexpr uint32_t kWire = kWireType[T];
        const auto *elements = static_cast<const typename C::Element *>(array);
        for (size_t i = 0; i < count; ++i) {
          out += write_tag(number, kWire, out);
          out += C::write(elements[i], out);
        }
      });
      return;
    }
    const char *elements = static_cast<const char *>(array);
    const size_t stride = element_size(field.type);
    for (size_t i = 0; i < count; ++i)
      out += write_value(number, field.type, elements + i * stride, out);
  }

  // No length to settle: the end-group tag closes the nested fields wherever they end.
  void group(const quire_field_descriptor &field, const void *member) {
    out += write_group(field.number, *static_cast<const quire_message *const *>(member), out);
  }
  void groups(const quire_field_descriptor &field, const void *array, size_t count) {
    const auto *elements = static_cast<const quire_message *const *>(array);
    for (size_t i = 0; i < count; ++i)
      out += write_group(field.number, elements[i], out);
  }
  static size_t write_group(uint32_t number, const quire_message *nested, uint8_t *out) {
    size_t n = write_tag(number, kWireTypeStartGroup, out);
    if (nested != nullptr) n += pack_message(nested, out + n);
    return n + write_tag(number, kWireTypeEndGroup, out + n);
  }

  void packed_run(const quire_field_descriptor &field, const void *array, size_t count) {
    out += write_tag(field.number, QUIRE_WIRE_TYPE_LENGTH_PREFIXED, out);
    // Every element takes at least its minimum and at most ten times it, so the prefix reserved
    // for the estimate is short by one byte at most.
    const uint64_t estimate = uint64_t{min_wire_size(field.type)} * count;
    const size_t reserved = length_prefix_size(estimate);
    const size_t length = with_scalar_codec(field.type, [&]<uint32_t T>(TypeCode<T>) {
      return write_packed_payload<T>(array, count, out + reserved);
    });
    out += settle_length_prefix(out, reserved, length);
  }

  void empty_run(const quire_field_descriptor &field) {
    out += write_tag(field.number, QUIRE_WIRE_TYPE_LENGTH_PREFIXED, out);
    *out++ = 0;
  }

  void unknown(const quire_unknown_field &record) {
    out += write_tag(record.tag, record.wire_type, out);
    if (record.len != 0) std::memcpy(out, record.data, record.len);
    out += record.len;
  }

  // One value of a string, bytes or message field (scalars take scalar()), tag included.
  static size_t write_value(uint32_t number, uint32_t type, const void *member, uint8_t *out) {
    const size_t tag = write_tag(number, QUIRE_WIRE_TYPE_LENGTH_PREFIXED, out);
    uint8_t *const value = out + tag;
    switch (type) {
      case QUIRE_TYPE_STRING: {
        const char *text = *static_cast<const char *const *>(member);
        if (text == nullptr) break;
        return tag + write_length_delimited(text, std::strlen(text), value);
      }
      case QUIRE_TYPE_BYTES: {
        const quire_binary_data &bytes = *static_cast<const quire_binary_data *>(member);
        return tag + write_length_delimited(bytes.data, bytes.len, value);
      }
      default: {
        const quire_message *nested = *static_cast<const quire_message *const *>(member);
        if (nested == nullptr) break;
        // Most nested messages are shorter than 128 bytes: reserve one byte and rarely move.
        const size_t length = pack_message(nested, value + 1);
        return tag + settle_length_prefix(value, 1, length);
      }
    }
    // A null string or message is written as an empty value.
    value[0] = 0;
    return tag + 1;
  }
};

// Out of line, so that the generated function is reached by a jump: the walk's registers and stack
// frame are set up only for the descriptors that take it.
[[gnu::noinline]] size_t walk_pack(const quire_message *message, uint8_t *out) {
  WriteToMemory writer{out};
  walk_message(message, writer);
  return static_cast<size_t>(writer.out - out);
}

// Inlined into the public entry as well, which then reaches the generated function by one call
// instead of two.
[[gnu::always_inline]] inline size_t pack_of(const quire_message *message, uint8_t *out) {
  if (const auto fast = fast_pack(message->descriptor)) return fast(message, out);
  return walk_pack(message, out);
}

size_t pack_message(const quire_message *message, uint8_t *out) {
  return pack_of(message, out);
}

}  // namespace
}  // namespace quire::detail

extern "C" size_t quire_message_pack(const quire_message *message, uint8_t *out) {
  // A null `out` is also how an empty message is packed from an empty std::vector's data().
  if (message == nullptr || out == nullptr) [[unlikely]]
    return 0;
  QUIRE_EXPECT_ENCODABLE(message, kMemory);
  return quire::detail::pack_of(message, out);
}

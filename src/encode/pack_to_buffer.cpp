// SPDX-License-Identifier: MIT
// quire_message_pack_to_buffer: the bytes of quire_message_pack, handed to a sink in appends.
// Appended bytes cannot be patched, so every length prefix is measured before the bytes it
// announces: a nested message with the size computation, a packed run by a pass over its elements.
// A tag and the value or length behind it are assembled on the stack and go out in one append;
// texts, byte blocks and fixed-width runs go out straight from the tree, without a copy.
#include <cstdint>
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

// Tag (5) and the longest scalar payload (10).
constexpr size_t kScratchSize = 15;

// The payload of a bool element in a packed run: appended from here, no scratch needed.
constexpr uint8_t kBoolBytes[2] = {0x00, 0x01};

uint64_t pack_to_sink(const quire_message *message, quire_buffer *sink);

// The count of bytes handed over is summed in 64 bits and saturates, like the size computation, so
// it never comes back as a small number that wrapped.
struct AppendToSink {
  quire_buffer *sink;
  uint64_t total = 0;

  void append(size_t length, const uint8_t *bytes) {
    sink->append(sink, length, bytes);
    total = add_saturating(total, length);
  }

  // A tag with wire type 2 and a length prefix, in one append.
  void append_header(uint32_t number, uint64_t length) {
    uint8_t scratch[kScratchSize];
    size_t n = write_tag(number, QUIRE_WIRE_TYPE_LENGTH_PREFIXED, scratch);
    n += write_varint64(length, scratch + n);
    append(n, scratch);
  }

  void scalar(const quire_field_descriptor &field, uint32_t type, const void *member) {
    uint8_t scratch[kScratchSize];
    append(write_scalar(field.number, type, member, scratch), scratch);
  }

  void single(const quire_field_descriptor &field, const void *member) {
    const uint32_t number = field.number;
    switch (field.type) {
      case QUIRE_TYPE_STRING: {
        const char *text = *static_cast<const char *const *>(member);
        if (text == nullptr) {
          append_header(number, 0);
          append(0, nullptr);
          return;
        }
        const size_t length = std::strlen(text);
        append_header(number, length);
        append(length, reinterpret_cast<const uint8_t *>(text));
        return;
      }
      case QUIRE_TYPE_BYTES: {
        const quire_binary_data &bytes = *static_cast<const quire_binary_data *>(member);
        append_header(number, bytes.len);
        append(bytes.len, bytes.data);
        return;
      }
      default: {
        // A message: the walk hands scalars to scalar() and nothing above code 16 to anyone.
        const quire_message *nested = *static_cast<const quire_message *const *>(member);
        if (nested == nullptr) {
          append_header(number, 0);
          return;
        }
        const uint64_t length = message_packed_size(nested);
        append_header(number, length);
        pack_to_sink(nested, sink);
        // Counted as measured: for a tree that matches its descriptors the two are equal.
        total = add_saturating(total, length);
        return;
      }
    }
  }

  void repeated(const quire_field_descriptor &field, const void *array, size_t count) {
    if (packs_as_run(field.type)) {
      with_scalar_codec(field.type, [&]<uint32_t T>(TypeCode<T>) {
        using C = Codec<T>;
        constexpr uint32_t kWire = kWireType[T];
        const auto *elements = static_cast<const typename C::Element *>(array);
        uint8_t scratch[kScratchSize];
        // Every element carries the same tag; only the payload behind it changes.
        const size_t tag = write_tag(field.number, kWire, scratch);
        for (size_t i = 0; i < count; ++i)
          append(tag + C::write(elements[i], scratch + tag), scratch);
      });
      return;
    }
    const char *elements = static_cast<const char *>(array);
    const size_t stride = element_size(field.type);
    for (size_t i = 0; i < count; ++i)
      single(field, elements + i * stride);
  }

  // Nothing to measure first: the end-group tag, not a prefix, closes the nested fields.
  void group(const quire_field_descriptor &field, const void *member) {
    append_group(field.number, *static_cast<const quire_message *const *>(member));
  }
  void groups(const quire_field_descriptor &field, const void *array, size_t count) {
    const auto *elements = static_cast<const quire_message *const *>(array);
    for (size_t i = 0; i < count; ++i)
      append_group(field.number, elements[i]);
  }
  void append_group(uint32_t number, const quire_message *nested) {
    uint8_t scratch[kScratchSize];
    append(write_tag(number, kWireTypeStartGroup, scratch), scratch);
    if (nested != nullptr) total = add_saturating(total, pack_to_sink(nested, sink));
    append(write_tag(number, kWireTypeEndGroup, scratch), scratch);
  }

  void packed_run(const quire_field_descriptor &field, const void *array, size_t count) {
    const uint64_t length = packed_payload_size(field.type, array, count);
    append_header(field.number, length);
    with_scalar_codec(field.type, [&]<uint32_t T>(TypeCode<T>) {
      using C = Codec<T>;
      const auto *elements = static_cast<const typename C::Element *>(array);
      if constexpr (C::kWidth != 0) {
        append(count * C::kWidth, static_cast<const uint8_t *>(array));
      } else if constexpr (T == QUIRE_TYPE_BOOL) {
        for (size_t i = 0; i < count; ++i)
          append(1, &kBoolBytes[elements[i] != 0 ? 1 : 0]);
      } else {
        uint8_t scratch[kScratchSize];
        for (size_t i = 0; i < count; ++i)
          append(C::write(elements[i], scratch), scratch);
      }
    });
  }

  void empty_run(const quire_field_descriptor &field) { append_header(field.number, 0); }

  void unknown(const quire_unknown_field &record) {
    uint8_t scratch[kScratchSize];
    append(write_tag(record.tag, record.wire_type, scratch), scratch);
    append(record.len, record.data);
  }
};

uint64_t pack_to_sink(const quire_message *message, quire_buffer *sink) {
  AppendToSink writer{sink};
  walk_message(message, writer);
  return writer.total;
}

// Out of line, so that the walk's registers and stack frame are set up only when it is taken.
[[gnu::noinline]] size_t pack_by_appends(const quire_message *message, quire_buffer *sink) {
  return to_size(pack_to_sink(message, sink));
}

}  // namespace
}  // namespace quire::detail

namespace quire::detail {
namespace {

// The library's own memory sink, with room for the whole message, gains nothing from appends: its
// end state is the packed bytes behind what it held, so they are packed there in place. The
// generated functions pack within the room left in one pass, which gives up as soon as a value
// would not fit; measuring first would size every text and nested message twice. A message that
// does not fit keeps the appends, so the sink's allocations stay exactly as they were; the room
// behind `len` may then hold part of an attempt, as it may hold anything before.
bool pack_in_place(const quire_message *message, quire_buffer *buffer, size_t *written) {
  if (buffer->append != quire_buffer_simple_append) return false;
  auto *simple = reinterpret_cast<quire_buffer_simple *>(buffer);
  if (simple->len > simple->capacity || simple->data == nullptr) return false;
  uint8_t *const out = simple->data + simple->len;
  if (const auto within = fast_pack_within(message->descriptor)) {
    const size_t n = within(message, out, simple->data + simple->capacity);
    if (n == SIZE_MAX) return false;  // QUIRE_SPEED_NO_ROOM: it does not fit
    simple->len += n;
    *written = n;
    return true;
  }
  // Tables from a generator that packed only after measuring.
  const auto pack = fast_pack(message->descriptor);
  const auto measure = fast_packed_size(message->descriptor);
  if (pack == nullptr || measure == nullptr) return false;
  const uint64_t size = measure(message);
  if (size > simple->capacity - simple->len) return false;
  *written = pack(message, out);
  simple->len += *written;
  return true;
}

}  // namespace
}  // namespace quire::detail

extern "C" size_t quire_message_pack_to_buffer(const quire_message *message, quire_buffer *buffer) {
  if (message == nullptr || buffer == nullptr) [[unlikely]]
    return 0;
  QUIRE_EXPECT_ENCODABLE(message, kSink);
  QUIRE_EXPECT(buffer->append != nullptr, "buffer has no append function");
  size_t written;
  if (quire::detail::pack_in_place(message, buffer, &written)) return written;
  return quire::detail::pack_by_appends(message, buffer);
}

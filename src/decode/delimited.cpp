// SPDX-License-Identifier: MIT
// Reading one frame of a delimited stream. The prefix obeys the decoder's rule for every length
// (at most five bytes, at most 2^31 - 1), and the frame's message is decoded by
// quire_message_unpack_ex, so a frame decodes exactly as the same bytes would on their own (into
// quire's arena, the one pass first).
#include "core/status.h"
#include "quire.h"

namespace {

constexpr uint64_t kMaxLength = 0x7FFFFFFF;
constexpr size_t kMaxPrefix = 5;

// Whether the decoder's failure points at a byte of the message (and so gets the prefix added).
bool is_positioned(quire_error code) {
  return code != QUIRE_OK && code != QUIRE_ERROR_NO_MEMORY && code != QUIRE_ERROR_INVALID_ARGUMENT;
}

}  // namespace

extern "C" quire_message *quire_message_unpack_delimited(const quire_message_descriptor *descriptor,
                                                         const quire_allocator *allocator,
                                                         size_t len, const uint8_t *data,
                                                         size_t *consumed,
                                                         const quire_unpack_options *options,
                                                         quire_status *status) {
  using quire::detail::set_status;
  if (consumed != nullptr) *consumed = 0;
  if (descriptor == nullptr || consumed == nullptr || (data == nullptr && len != 0)) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0,
               "null descriptor, consumed, or data with a non-zero length");
    return nullptr;
  }

  uint64_t length = 0;
  size_t prefix = 0;
  for (;;) {
    if (prefix == kMaxPrefix) {
      set_status(status, QUIRE_ERROR_MALFORMED, 0, "frame length prefix longer than 5 bytes");
      return nullptr;
    }
    if (prefix == len) {
      set_status(status, QUIRE_ERROR_TRUNCATED, 0, "input ends inside the frame length prefix");
      return nullptr;
    }
    const uint8_t byte = data[prefix];
    length |= static_cast<uint64_t>(byte & 0x7F) << (7 * prefix);
    ++prefix;
    if (byte < 0x80) break;
  }
  if (length > kMaxLength) {
    set_status(status, QUIRE_ERROR_MALFORMED, 0, "frame length %llu above the limit",
               static_cast<unsigned long long>(length));
    return nullptr;
  }
  if (length > len - prefix) {
    set_status(
        status, QUIRE_ERROR_TRUNCATED, 0, "frame of %llu bytes, %llu available after the prefix",
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(len - prefix));
    return nullptr;
  }

  quire_status inner{};
  quire_message *message =
      quire_message_unpack_ex(descriptor, allocator, static_cast<size_t>(length), data + prefix,
                              options, status != nullptr ? &inner : nullptr);
  if (status != nullptr) {
    *status = inner;
    if (is_positioned(inner.code)) status->offset += prefix;
  }
  // A complete frame is consumed whether or not its message decodes: the next frame starts after
  // it either way.
  *consumed = prefix + static_cast<size_t>(length);
  return message;
}

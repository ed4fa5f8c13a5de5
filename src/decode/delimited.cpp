// SPDX-License-Identifier: MIT
// Reading one frame of a delimited stream. The prefix obeys the decoder's rule for every length
// (at most five bytes, at most 2^31 - 1), and the frame's message is decoded by
// quire_message_unpack_ex, so a frame decodes exactly as the same bytes would on their own (into
// quire's arena, the one pass first).
#include "decode/delimited.h"

#include "core/status.h"
#include "quire.h"

namespace quire::detail {
namespace {

constexpr uint64_t kMaxLength = 0x7FFFFFFF;
constexpr size_t kMaxPrefix = 5;

// Whether the decoder's failure points at a byte of the message (and so gets the prefix added).
bool is_positioned(quire_error code) {
  return code != QUIRE_OK && code != QUIRE_ERROR_NO_MEMORY && code != QUIRE_ERROR_INVALID_ARGUMENT;
}

}  // namespace

quire_error read_frame_prefix(size_t len, const uint8_t *data, size_t &prefix, uint64_t &length,
                              quire_status *status) {
  length = 0;
  prefix = 0;
  for (;;) {
    if (prefix == kMaxPrefix) {
      set_status(status, QUIRE_ERROR_MALFORMED, 0, "frame length prefix longer than 5 bytes");
      return QUIRE_ERROR_MALFORMED;
    }
    if (prefix == len) {
      set_status(status, QUIRE_ERROR_TRUNCATED, 0, "input ends inside the frame length prefix");
      return QUIRE_ERROR_TRUNCATED;
    }
    const uint8_t byte = data[prefix];
    length |= static_cast<uint64_t>(byte & 0x7F) << (7 * prefix);
    ++prefix;
    if (byte < 0x80) break;
  }
  if (length > kMaxLength) {
    set_status(status, QUIRE_ERROR_MALFORMED, 0, "frame length %llu above the limit",
               static_cast<unsigned long long>(length));
    return QUIRE_ERROR_MALFORMED;
  }
  if (length > len - prefix) {
    set_status(
        status, QUIRE_ERROR_TRUNCATED, 0, "frame of %llu bytes, %llu available after the prefix",
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(len - prefix));
    return QUIRE_ERROR_TRUNCATED;
  }
  return QUIRE_OK;
}

}  // namespace quire::detail

extern "C" quire_message *quire_message_unpack_delimited(const quire_message_descriptor *descriptor,
                                                         const quire_allocator *allocator,
                                                         size_t len, const uint8_t *data,
                                                         size_t *consumed,
                                                         const quire_unpack_options *options,
                                                         quire_status *status) {
  using namespace quire::detail;
  if (consumed != nullptr) *consumed = 0;
  if (descriptor == nullptr || consumed == nullptr || (data == nullptr && len != 0)) {
    set_status(status, QUIRE_ERROR_INVALID_ARGUMENT, 0,
               "null descriptor, consumed, or data with a non-zero length");
    return nullptr;
  }
  size_t prefix = 0;
  uint64_t length = 0;
  if (read_frame_prefix(len, data, prefix, length, status) != QUIRE_OK) return nullptr;

  quire_message *message = quire_message_unpack_ex(
      descriptor, allocator, static_cast<size_t>(length), data + prefix, options, status);
  if (status != nullptr && is_positioned(status->code)) status->offset += prefix;
  // A complete frame is consumed whether or not its message decodes: the next frame starts after
  // it either way.
  *consumed = prefix + static_cast<size_t>(length);
  return message;
}

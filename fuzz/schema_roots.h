/* SPDX-License-Identifier: MIT */
// The generated-code fuzz targets decode their input as one of the root types of the test schemas
// (tests/proto), picked by the input's first byte; the rest of the input is the encoded message.
// From the two Everything types every message type of both schemas is reachable: every scalar
// type under every label, defaults, oneofs (one of them holding a self-referencing message), maps,
// huge field numbers, required fields and messages that contain themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qt/common/common.quire.h"
#include "qt/p2/groups.quire.h"
#include "qt/p2/types.quire.h"
#include "qt/p3/types.quire.h"

namespace quire::fuzzing {

inline constexpr const quire_message_descriptor *kRoots[] = {
    &qt__p2__Everything_descriptor,
    &qt__p3__Everything_descriptor,
};
inline constexpr size_t kRootCount = sizeof kRoots / sizeof kRoots[0];

struct RootedInput {
  const quire_message_descriptor *root;
  const uint8_t *data;
  size_t len;
};

// The format targets (json_parse, text_parse, format_round_trip) read the group schema too. Bit 0
// of the root byte picks between the two Everything types as above and bit 7 moves to the group
// types, so a seed keeps its meaning and the bits between stay free for options.
inline constexpr const quire_message_descriptor *kFormatRoots[] = {
    &qt__p2__Everything_descriptor,
    &qt__p3__Everything_descriptor,
    &qt__p2__groups__Grouped_descriptor,
    &qt__p2__groups__Outer_descriptor,
};
inline constexpr size_t kFormatRootCount = sizeof kFormatRoots / sizeof kFormatRoots[0];

// The root byte that picks kFormatRoots[index].
inline constexpr uint8_t format_root_byte(size_t index) {
  return static_cast<uint8_t>((index & 1) | (index & 2) << 6);
}

// False for the empty input, which names no root.
inline bool split_format_input(const uint8_t *data, size_t size, RootedInput &out) {
  if (size == 0) return false;
  out = {kFormatRoots[(data[0] & 1) | (data[0] >> 6 & 2)], data + 1, size - 1};
  return true;
}

// The decoding targets (generated, differential, merge, read) read the group schema as well, by
// the same root byte.
inline bool split_input(const uint8_t *data, size_t size, RootedInput &out) {
  return split_format_input(data, size, out);
}

}  // namespace quire::fuzzing

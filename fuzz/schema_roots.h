/* SPDX-License-Identifier: MIT */
// The generated-code fuzz targets decode their input as one of the root types of the test schemas
// (tests/proto), picked by the input's first byte; the rest of the input is the encoded message.
// From the two Everything types every message type of both schemas is reachable: every scalar
// type under every label, defaults, oneofs (one of them holding a self-referencing message), maps,
// huge field numbers, required fields and messages that contain themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qt/common/common.quire.h"
#include "qt/p2/groups.quire.h"
#include "qt/p2/types.quire.h"
#include "qt/p3/types.quire.h"

namespace quire::fuzzing {

// Every root, in root-byte order. Bit 0 of the root byte picks between the two Everything types and
// bit 7 moves to the group types, so a seed keeps its meaning and the bits between stay free for
// options.
struct SchemaRoot {
  const quire_message_descriptor *descriptor;
  // Read by the allocation-failure target too, whose root byte, modulo the count of these, picks
  // among them; its seeds are libprotobuf's own encodings, JSON and text of random messages. The
  // other roots (groups, which libprotobuf's JSON util cannot print) take their format seeds
  // through the group twins. Every root serves the decoding and format targets.
  bool allocfail;
};

inline constexpr SchemaRoot kRoots[] = {
    {&qt__p2__Everything_descriptor, true},
    {&qt__p3__Everything_descriptor, true},
    {&qt__p2__groups__Grouped_descriptor, false},
    {&qt__p2__groups__Outer_descriptor, false},
};
inline constexpr size_t kRootCount = sizeof kRoots / sizeof kRoots[0];
// Bits 0 and 7 of the root byte pick one of four roots (split_input); the bits between are the
// targets' options, so a fifth root needs a new reading of the byte.
static_assert(kRootCount == 4, "split_input and root_byte pick one of four roots");

// The roots the allocation-failure target reads come first.
inline constexpr size_t kAllocFailRootCount = [] {
  size_t count = 0;
  while (count < kRootCount && kRoots[count].allocfail)
    ++count;
  return count;
}();
static_assert(
    [] {
      for (size_t i = kAllocFailRootCount; i < kRootCount; ++i) {
        if (kRoots[i].allocfail) return false;
      }
      return kAllocFailRootCount != 0;
    }(),
    "the roots the allocation-failure target reads come first");

// The descriptors alone, as a type registry for the format targets.
inline constexpr std::array<const quire_message_descriptor *, kRootCount> kRootDescriptors = [] {
  std::array<const quire_message_descriptor *, kRootCount> out{};
  for (size_t i = 0; i < kRootCount; ++i)
    out[i] = kRoots[i].descriptor;
  return out;
}();

struct RootedInput {
  const quire_message_descriptor *root;
  const uint8_t *data;
  size_t len;
};

// The root byte that picks kRoots[index].
inline constexpr uint8_t root_byte(size_t index) {
  return static_cast<uint8_t>((index & 1) | (index & 2) << 6);
}

// False for the empty input, which names no root.
inline bool split_input(const uint8_t *data, size_t size, RootedInput &out) {
  if (size == 0) return false;
  out = {kRoots[(data[0] & 1) | (data[0] >> 6 & 2)].descriptor, data + 1, size - 1};
  return true;
}

}  // namespace quire::fuzzing

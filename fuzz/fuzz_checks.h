/* SPDX-License-Identifier: MIT */
// What every generated-code fuzz target asserts about a decoded tree, and how a target reports a
// broken property: it names the property and aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "quire.h"
#include "round_trip.h"

namespace quire::fuzzing {

[[noreturn]] inline void fail(const char *target, const std::string &what) {
  std::fprintf(stderr, "%s fuzzer: %s\n", target, what.c_str());
  std::abort();
}

inline std::vector<uint8_t> packed(const quire_message *message) {
  std::vector<uint8_t> bytes(quire_message_get_packed_size(message));
  quire_message_pack(message, bytes.data());
  return bytes;
}

// Empty when the tree keeps every invariant a decoded tree must keep, else what broke:
// - it passes quire_message_check (a decode never returns a tree missing a required field);
// - it packs into exactly get_packed_size bytes, which decode again and re-encode the same;
// - the sink encoder writes the same bytes as the memory encoder.
inline std::string decoded_tree_failure(const quire_message *message) {
  if (quire_message_check(message) != 1) return "a decoded tree fails quire_message_check";
  std::string failure = quire::testing::round_trip_failure(message);
  if (!failure.empty()) return failure;
  uint8_t initial[8];
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  const size_t reported = quire_message_pack_to_buffer(message, &sink.base);
  const std::vector<uint8_t> direct = packed(message);
  const bool same = reported == sink.len && sink.len == direct.size() &&
                    (direct.empty() || std::memcmp(sink.data, direct.data(), sink.len) == 0);
  if (sink.owns_data) std::free(sink.data);
  if (!same) return "pack_to_buffer and pack disagree";
  return "";
}

}  // namespace quire::fuzzing

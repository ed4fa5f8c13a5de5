/* SPDX-License-Identifier: MIT */
// The round-trip property shared by the tests and the fuzzer: a decoded tree packs into exactly
// get_packed_size bytes, those bytes decode again, and the second tree packs to the same bytes.
// Every allocation of the second decode is returned when it is freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "quire.h"

namespace quire::testing {

// Empty when the property holds, else what broke.
inline std::string round_trip_failure(const quire_message *message) {
  const size_t size = quire_message_get_packed_size(message);
  // One guard byte past the end catches a pack that writes more than it measured.
  std::vector<uint8_t> first(size + 1, 0xA5);
  if (quire_message_pack(message, first.data()) != size) return "pack returned another size";
  if (first[size] != 0xA5) return "pack wrote past the packed size";
  first.resize(size);
  CountingAllocator allocator;
  quire_message *again =
      quire_message_unpack(message->descriptor, allocator.get(), first.size(), first.data());
  if (again == nullptr) return "re-encoded bytes do not decode";
  std::string failure;
  const size_t size_again = quire_message_get_packed_size(again);
  std::vector<uint8_t> second(size_again);
  if (quire_message_pack(again, second.data()) != size_again || second != first)
    failure = "second encoding differs";
  quire_message_free_unpacked(again, allocator.get());
  if (failure.empty() && !allocator.balanced()) failure = "second decode leaked or double-freed";
  return failure;
}

}  // namespace quire::testing

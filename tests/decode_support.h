/* SPDX-License-Identifier: MIT */
// Helpers for the decode tests: hex byte strings, and a decode that also proves the round trip of
// every tree it returns (re-encoded bytes decode to a tree that encodes to the same bytes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "counting_allocator.h"
#include "quire.h"
#include "round_trip.h"

namespace quire::testing {

inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else if (ch >= 'A' && ch <= 'F') {
      digit = ch - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

inline quire_message *unpack(const quire_message_descriptor &descriptor,
                             const CountingAllocator &allocator,
                             const std::vector<uint8_t> &bytes) {
  return quire_message_unpack(&descriptor, allocator.get(), bytes.size(), bytes.data());
}

// Unpacks and, on success, checks the round trip. The result belongs to `allocator`.
template <class T>
T *decode(const quire_message_descriptor &descriptor, const CountingAllocator &allocator,
          const std::vector<uint8_t> &bytes) {
  quire_message *message = unpack(descriptor, allocator, bytes);
  if (message != nullptr) {
    std::string failure = round_trip_failure(message);
    EXPECT_EQ(failure, "");
  }
  return reinterpret_cast<T *>(message);
}

}  // namespace quire::testing

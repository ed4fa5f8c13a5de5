/* SPDX-License-Identifier: MIT */
// Exact encoded sizes. Shared by quire_message_get_packed_size and both encoders, which must agree
// with it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

// Sizes are uint64_t and saturate (see add_saturating); only the public entry point narrows them.

// Bytes after the tag for one string, bytes or message value held in `member` (a nested message is
// measured whole, with its length prefix); scalars are sized where the walk hands them over.
uint64_t value_payload_size(uint32_t type, const void *member);

// Sum of the payloads of `count` elements of a packed-capable scalar type, without tags or prefix.
uint64_t packed_payload_size(uint32_t type, const void *array, size_t count);

// A repeated field with the packed flag is written as one run only for scalar codes 0 to 13; for
// other codes the encoders write the tag and an empty run (tag + one byte), and nothing at all for
// a non-packed field of a code above 16.
inline bool packs_as_run(uint32_t type) {
  return type <= QUIRE_TYPE_ENUM;
}

uint64_t message_packed_size(const quire_message *message);

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

// quire_message_unpack for a message at nesting level `depth` (the top message is level 0).
// Fails without allocating when depth is above QUIRE_MAX_NESTING_DEPTH.
quire_message *unpack_message(const quire_message_descriptor &descriptor,
                              const quire_allocator &allocator, size_t len, const uint8_t *data,
                              uint32_t depth);

}  // namespace quire::detail

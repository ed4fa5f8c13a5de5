/* SPDX-License-Identifier: MIT */
// The length prefix of a delimited frame, read once for quire_message_unpack_delimited and for the
// stream reader, so that both hold the same limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

// Reads the prefix at the front of `data`: its size in `prefix` and the frame's length in
// `length`. QUIRE_OK when the whole frame lies within `len`; QUIRE_ERROR_TRUNCATED when the prefix
// or the frame runs past it; QUIRE_ERROR_MALFORMED for a prefix longer than five bytes or a length
// above 2^31 - 1. The status, when given, is written on failure only (formatting it is most of the
// cost of a frame the stream reader has yet to read, which asks without one).
quire_error read_frame_prefix(size_t len, const uint8_t *data, size_t &prefix, uint64_t &length,
                              quire_status *status);

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// The one-pass decoder for decodes into quire's arena. The general decoder (decode/assemble) fixes
// the order and sizes of the requests a caller's allocator sees; the arena's requests are the
// library's own business, so into an arena a message can be decoded in one pass: each value stored
// as its tag is met, repeated fields grown in the arena and cut to their exact size when their
// level ends, nested messages and groups decoded where they lie (a group up to its matching end
// tag).
//
// It takes only the common case: fields the generated dispatch knows, each with its usual wire
// type (or a packed run), a singular message or group met once, one member of each oneof, every
// required field present, nesting within the limit (a group is a level, as in the general
// decoder), the arena able to grow. On anything else (unknown fields and groups, a oneof switched
// to another member, a stray or mismatched end tag, merges, malformed input, an allocation that
// fails) it gives up, and the caller rolls the arena
// back and runs the general decoder over the whole input. That decoder therefore gives every
// status and every unusual tree, and a tree this one gives is the one it would have given: same
// values, element arrays of exactly their count. Every decode into the arena comes here through the
// one entry that chooses (unpack_top in decode/assemble.cpp): quire_message_unpack and _ex, and a
// delimited frame or a stream's frame, whose bytes are decoded by quire_message_unpack_ex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

// The message, or null when the input is not one this decoder takes; the arena then holds
// whatever it allocated, for the caller to roll back. Linear in `len`; recursion is bounded by
// `max_depth` (the general decoder's limit) and takes less stack per level than the general one.
quire_message *unpack_one_pass(const quire_message_descriptor &descriptor, quire_arena &arena,
                               size_t len, const uint8_t *data, uint32_t max_depth);

}  // namespace quire::detail

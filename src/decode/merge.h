// Nested messages: a message value is decoded by a recursive unpack of its payload, and a second
// occurrence of a singular message field is merged with the first. Values move between the two
// messages by reference; only joining two non-empty arrays allocates.
#pragma once

#include "decode/scan.h"
#include "decode/values.h"
#include "quire.h"

namespace quire::detail {

// The value decoder for type message (see decode_value).
bool decode_message_value(const ScanEntry &entry, const quire_field_descriptor &field,
                          void *destination, const DecodeContext &context, bool replace);

// Moves into `latter` what `earlier` holds and `latter` does not; both have the latter's
// descriptor. On failure every block is still owned by exactly one of the two.
bool merge_messages(quire_message *earlier, quire_message *latter,
                    const quire_allocator &allocator);

}  // namespace quire::detail

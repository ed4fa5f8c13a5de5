#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

struct DecodeSession;

// Decodes a message at nesting level `depth` (the top message is level 0) within `session`. Fails
// without allocating when depth is above the session's limit. On failure the reason is recorded
// in the session, naming fields from this level down.
quire_message *unpack_message(const quire_message_descriptor &descriptor, DecodeSession &session,
                              size_t len, const uint8_t *data, uint32_t depth);

}  // namespace quire::detail

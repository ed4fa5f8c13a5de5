/* SPDX-License-Identifier: MIT */
// The operations on whole trees (copy, equal, merge, clear). They build and release through the
// tree module (core/tree.h) and merge by the decoder's rule (decode/merge.h); what they add is the
// walk over two trees at once.
#pragma once

#include "quire.h"

namespace quire::detail {

// A deep copy through `allocator`, unknown fields included; null (and nothing left allocated) when
// an allocation fails. An implicit text or byte block that is empty is not copied: the copy holds
// the field's default, which the encoders treat the same way.
quire_message *copy_message(const quire_message *source, const quire_allocator &allocator);

// Releases everything `message` owns, keeping the message's own block; the header's descriptor is
// cleared as quire_message_free_unpacked clears it.
void release_contents(quire_message *message, const quire_allocator &allocator);

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// The one ownership rule of a decoded tree. Freeing, oneof replacement and the value decoders'
// replace switch all release a member through release_member(), so the three never disagree on
// what a member owns: a non-null reference that is not the field's default (by identity).
#pragma once

#include "quire.h"

namespace quire::detail {

// Releases a whole tree (null is ignored). The allocator is the one the tree came from.
void free_message(quire_message *message, const quire_allocator &allocator);

// Releases what one singular member of `field`'s type owns, without clearing the member.
void release_member(const quire_field_descriptor &field, void *member,
                    const quire_allocator &allocator);

}  // namespace quire::detail

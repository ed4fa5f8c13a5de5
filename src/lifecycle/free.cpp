// SPDX-License-Identifier: MIT
// The public release of a decoded tree; what a tree owns is decided in core/tree.
#include "core/allocator.h"
#include "core/preconditions.h"
#include "core/tree.h"

extern "C" void quire_message_free_unpacked(quire_message *message,
                                            const quire_allocator *allocator) {
  if (message == nullptr) return;
  QUIRE_EXPECT_DESCRIPTOR(message->descriptor);
  quire::detail::free_message(message, quire::detail::allocator_or_default(allocator));
}

/* SPDX-License-Identifier: MIT */
#pragma once

#include "quire.h"

namespace quire::detail {

// Zero the struct, set the descriptor, copy each non-repeated field's default into its member.
// Has-flags and case words stay 0: a defaulted field is not present.
void message_init_generic(const quire_message_descriptor &descriptor, void *message);

// The descriptor's own init when it has one, else the generic initialisation.
inline void message_init_any(const quire_message_descriptor &descriptor, void *message) {
  if (descriptor.init != nullptr) {
    descriptor.init(static_cast<quire_message *>(message));
  } else {
    message_init_generic(descriptor, message);
  }
}

}  // namespace quire::detail

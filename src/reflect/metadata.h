// SPDX-License-Identifier: MIT
// Where the formats find what they read beyond the binary records: the extras record a generated
// descriptor points at, checked against the size the generator wrote, so older generated code
// without the format member reads as "no metadata" instead of past the end of its record.
#pragma once

#include <cstddef>

#include "quire.h"

namespace quire::detail {

// The generator-emitted format metadata of a message type, or null when the descriptor has none
// (written by hand, or by a generator that predates it).
inline const quire_format_metadata *format_metadata(const quire_message_descriptor &descriptor) {
  const quire_message_extras *extras = descriptor.extras;
  if (extras == nullptr) return nullptr;
  if (extras->size < offsetof(quire_message_extras, format) + sizeof extras->format) return nullptr;
  return extras->format;
}

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// The generator's speed tables as the library finds them: present only when the descriptor carries
// extras long enough to hold the reference and the tables long enough to hold the member asked for.
// Anything shorter, or null, leaves the operation on its general path, so descriptors written by
// hand or by an older generator keep working unchanged.
#pragma once

#include <cstddef>

#include "quire.h"

namespace quire::detail {

inline const quire_speed_tables *speed_tables(const quire_message_descriptor *descriptor) {
  const quire_message_extras *extras = descriptor->extras;
  if (extras == nullptr ||
      extras->size < offsetof(quire_message_extras, speed) + sizeof(extras->speed))
    return nullptr;
  return extras->speed;
}

// A member of the tables counts only when it lies within the size the generator wrote.
#define QUIRE_SPEED_MEMBER(tables, member)                                                   \
  ((tables) != nullptr &&                                                                    \
           (tables)->size >= offsetof(quire_speed_tables, member) + sizeof((tables)->member) \
       ? (tables)->member                                                                    \
       : nullptr)

inline uint64_t (*fast_packed_size(const quire_message_descriptor *descriptor))(
    const quire_message *) {
  const quire_speed_tables *tables = speed_tables(descriptor);
  return QUIRE_SPEED_MEMBER(tables, packed_size);
}

inline size_t (*fast_pack(const quire_message_descriptor *descriptor))(const quire_message *,
                                                                       uint8_t *) {
  const quire_speed_tables *tables = speed_tables(descriptor);
  return QUIRE_SPEED_MEMBER(tables, pack);
}

inline size_t (*fast_pack_within(const quire_message_descriptor *descriptor))(const quire_message *,
                                                                              uint8_t *,
                                                                              uint8_t *) {
  const quire_speed_tables *tables = speed_tables(descriptor);
  return QUIRE_SPEED_MEMBER(tables, pack_within);
}

inline void (*fast_release(const quire_message_descriptor *descriptor))(quire_message *,
                                                                        const quire_allocator *) {
  const quire_speed_tables *tables = speed_tables(descriptor);
  return QUIRE_SPEED_MEMBER(tables, release_fields);
}

// The decode tables up to the second pass's steps: the two-pass decoder reads all of those.
inline const quire_decode_table *fast_decode(const quire_message_descriptor &descriptor) {
  const quire_speed_tables *tables = speed_tables(&descriptor);
  const quire_decode_table *decode = QUIRE_SPEED_MEMBER(tables, decode);
  return decode != nullptr &&
                 decode->size >= offsetof(quire_decode_table, steps) + sizeof(decode->steps)
             ? decode
             : nullptr;
}

// The one-pass dispatch of decode tables fast_decode() found, or null when they stop short of it.
inline const quire_decode_dispatch *fast_dispatch(const quire_decode_table &table) {
  return table.size >= offsetof(quire_decode_table, required_mask) + sizeof(table.required_mask)
             ? table.dispatch
             : nullptr;
}

#undef QUIRE_SPEED_MEMBER

}  // namespace quire::detail

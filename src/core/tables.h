/* SPDX-License-Identifier: MIT */
// Per-type facts indexed by type code: in-memory element size, wire type of a single value, and the
// fewest bytes one element of a packed run can take. Codes above 16 never occur in valid
// descriptors; every accessor gives the harmless answer for them (size 0, minimum 1) instead of
// reading past a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quire.h"

namespace quire::detail {

inline constexpr uint32_t kTypeCodeCount = 17;

inline constexpr uint8_t kElementSize[kTypeCodeCount] = {
    4,
    4,
    4,
    8,
    8,
    8,
    4,
    4,
    8,
    8,
    4,
    8,
    4,
    4,                          // scalars
    sizeof(const char *),       // string
    sizeof(quire_binary_data),  // bytes
    sizeof(quire_message *),    // message
};

inline constexpr uint8_t kWireType[kTypeCodeCount] = {0, 0, 5, 0, 0, 1, 0, 5, 0,
                                                      1, 5, 1, 0, 0, 2, 2, 2};

// Codes 2 to 11; everything else takes 1.
inline constexpr uint8_t kMinWireSize2To11[10] = {4, 1, 1, 8, 1, 4, 1, 8, 4, 8};

// The integer types whose values are signed (int, sint and sfixed, of both widths).
inline bool is_signed_integer_type(uint32_t type) {
  switch (type) {
    case QUIRE_TYPE_INT32:
    case QUIRE_TYPE_SINT32:
    case QUIRE_TYPE_SFIXED32:
    case QUIRE_TYPE_INT64:
    case QUIRE_TYPE_SINT64:
    case QUIRE_TYPE_SFIXED64:
      return true;
    default:
      return false;
  }
}

inline size_t element_size(uint32_t type) {
  return type < kTypeCodeCount ? kElementSize[type] : 0;
}

inline uint32_t wire_type_of(uint32_t type) {
  return type < kTypeCodeCount ? kWireType[type] : 0;
}

inline uint32_t min_wire_size(uint32_t type) {
  return (type >= 2 && type <= 11) ? kMinWireSize2To11[type - 2] : 1;
}

}  // namespace quire::detail

/* SPDX-License-Identifier: MIT */
// The number-to-position lookup over a run table (field numbers of a message, values of an enum).
#pragma once

#include <cstdint>

#include "quire.h"

namespace quire::detail {

inline constexpr int32_t kNotFound = -1;

// Position of `number` in the array the table describes, or kNotFound. Arithmetic wraps as signed
// 32-bit two's complement; a negative position (only a malformed table gives one) is not found.
int32_t range_lookup(uint32_t range_count, const quire_int_range *ranges, int32_t number);

// The field carrying `number` in the descriptor, or null: the run table's answer.
inline const quire_field_descriptor *field_by_number(const quire_message_descriptor &descriptor,
                                                     uint32_t number) {
  const int32_t position =
      range_lookup(descriptor.range_count, descriptor.number_ranges, static_cast<int32_t>(number));
  return position == kNotFound ? nullptr : &descriptor.fields[position];
}

}  // namespace quire::detail

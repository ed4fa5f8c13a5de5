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

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// Numbers as the text forms spell them. Floating values are printed as libprotobuf prints them, so
// that output can be compared with its output (and `protoc --decode`) byte for byte: printf's %g
// with 15 significant digits for doubles (6 for floats) when that reads back exactly, 17 (9)
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quire::detail {

// Longest output of any function here, with room to spare.
inline constexpr size_t kNumberTextSize = 40;

// Not std::to_chars: its integer form keeps a digit table in a function-local static of an inline
// template, which the linker exports from the shared library whatever the visibility.
size_t format_integer(char *out, uint64_t value);
inline size_t format_integer(char *out, int64_t value) {
  if (value >= 0) return format_integer(out, static_cast<uint64_t>(value));
  out[0] = '-';
  return 1 + format_integer(out + 1, 0 - static_cast<uint64_t>(value));
}

// Finite values only: the callers spell NaN and the infinities in their own format's words.
size_t format_double(char *out, double value);
size_t format_float(char *out, float value);

}  // namespace quire::detail

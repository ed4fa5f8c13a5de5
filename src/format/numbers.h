// Numbers as the text forms spell them. Floating values are printed as libprotobuf prints them, so
// that output can be compared with its output (and `protoc --decode`) byte for byte: printf's %g
// with 15 significant digits for doubles (6 for floats) when that reads back exactly, 17 (9)
// otherwise.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace quire::detail {

// Longest output of any function here, with room to spare.
inline constexpr size_t kNumberTextSize = 40;

inline size_t format_integer(char *out, int64_t value) {
  return static_cast<size_t>(std::to_chars(out, out + kNumberTextSize, value).ptr - out);
}
inline size_t format_integer(char *out, uint64_t value) {
  return static_cast<size_t>(std::to_chars(out, out + kNumberTextSize, value).ptr - out);
}

// Finite values only: the callers spell NaN and the infinities in their own format's words.
size_t format_double(char *out, double value);
size_t format_float(char *out, float value);

}  // namespace quire::detail

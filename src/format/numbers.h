// Numbers as the text forms spell them. Floating values get the fewest significant digits that read
// back to the same value, laid out as printf's %g lays them out (exponent form below 1e-4 and from
// 1e15 for doubles, 1e6 for floats, widened to 1e17 and 1e9 when more digits are needed): the
// digits are exact, the layout the one protobuf users know from libprotobuf's output.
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

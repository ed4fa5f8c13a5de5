// SPDX-License-Identifier: MIT
// Hexadecimal digits, read and written, for every escape and literal of the text forms.
#pragma once

namespace quire::detail {

// The value of a hexadecimal digit (either case), or -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline char hex_digit_lower(unsigned value) {
  return "0123456789abcdef"[value & 15];
}

}  // namespace quire::detail

// Shortest round-trip digits come from std::to_chars in scientific form; only the layout is ours.
#include "format/numbers.h"

#include <cstring>
#include <system_error>

namespace quire::detail {

namespace {

// `text` is to_chars' scientific form: [-]d[.ddd]e(+|-)XX. `short_precision` and `long_precision`
// are %g's precisions that libprotobuf tries in turn (15 then 17 for doubles, 6 then 9 for floats).
size_t lay_out(char *out, const char *text, size_t len, int short_precision, int long_precision) {
  const char *end = text + len;
  // A finite value's scientific text always has an 'e'; the exponent's sign is read separately
  // because from_chars is given only the digits after a '+'.
  const char *e = static_cast<const char *>(std::memchr(text, 'e', len));
  int exponent = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
  if (e[1] == '-') exponent = -exponent;
  char digits[24];
  int count = 0;
  const char *p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // The significant digits are gathered without sign or point: "-1.25e+02" gives digits "125",
  // count 3 and exponent 2.
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  // When the shortest digits fit the short precision, %g at that precision reads back exactly, so
  // it is used; otherwise the long one is.
  const int precision = count <= short_precision ? short_precision : long_precision;
  // This is %g's switch to scientific form, where the to_chars text already reads as %g would
  // write it and is copied unchanged.
  if (exponent < -4 || exponent >= precision) {
    std::memcpy(out, text, len);
    return len;
  }
  char *o = out;
  if (negative) *o++ = '-';
  // A negative exponent puts -exponent-1 zeros after "0.": "1.5e-03" becomes "0.0015".
  if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i)
      *o++ = '0';
    std::memcpy(o, digits, static_cast<size_t>(count));
    o += count;
  } else if (count <= exponent + 1) {
    std::memcpy(o, digits, static_cast<size_t>(count));
    o += count;
    for (int i = count; i <= exponent; ++i)
      *o++ = '0';
  } else {
    // The point goes after exponent+1 digits: "1.25e+01" becomes "12.5".
    std::memcpy(o, digits, static_cast<size_t>(exponent + 1));
    o += exponent + 1;
    *o++ = '.';
    std::memcpy(o, digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
    o += count - exponent - 1;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t format_double(char *out, double value) {
  char text[kNumberTextSize];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  return lay_out(out, text, static_cast<size_t>(result.ptr - text), 15, 17);
}

size_t format_float(char *out, float value) {
  char text[kNumberTextSize];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  return lay_out(out, text, static_cast<size_t>(result.ptr - text), 6, 9);
}

}  // namespace quire::detail

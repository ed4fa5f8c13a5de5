// SPDX-License-Identifier: MIT
// Digits come from std::to_chars in scientific form (shortest round-trip, or a fixed precision);
// only the layout is ours.
#include "lex/numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace quire::detail {

namespace {

struct Scientific {
  bool negative;
  int exponent;
  int count;
  char digits[24];
};

// Splits to_chars' scientific form, [-]d[.ddd]e(+|-)XX, dropping trailing zeros of the digits
// (as %g does).
Scientific split(const char *text, size_t len) {
  Scientific s{};
  const char *p = text, *end = text + len;
  s.negative = *p == '-';
  if (s.negative) ++p;
  for (; *p != 'e'; ++p)
    if (*p != '.') s.digits[s.count++] = *p;
  const bool negative_exponent = p[1] == '-';
  for (p += 2; p < end; ++p)
    s.exponent = s.exponent * 10 + (*p - '0');
  if (negative_exponent) s.exponent = -s.exponent;
  while (s.count > 1 && s.digits[s.count - 1] == '0')
    --s.count;
  return s;
}

// printf's %g layout of the digits at the given precision.
size_t lay_out(char *out, const Scientific &s, int precision) {
  char *o = out;
  if (s.negative) *o++ = '-';
  const int exponent = s.exponent, count = s.count;
  if (exponent < -4 || exponent >= precision) {
    *o++ = s.digits[0];
    if (count > 1) {
      *o++ = '.';
      std::memcpy(o, s.digits + 1, static_cast<size_t>(count - 1));
      o += count - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude >= 100) *o++ = static_cast<char>('0' + magnitude / 100);
    *o++ = static_cast<char>('0' + magnitude / 10 % 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i)
      *o++ = '0';
    std::memcpy(o, s.digits, static_cast<size_t>(count));
    o += count;
  } else if (count <= exponent + 1) {
    std::memcpy(o, s.digits, static_cast<size_t>(count));
    o += count;
    for (int i = count; i <= exponent; ++i)
      *o++ = '0';
  } else {
    std::memcpy(o, s.digits, static_cast<size_t>(exponent + 1));
    o += exponent + 1;
    *o++ = '.';
    std::memcpy(o, s.digits + exponent + 1, static_cast<size_t>(count - exponent - 1));
    o += count - exponent - 1;
  }
  return static_cast<size_t>(o - out);
}

// libprotobuf prints with %g at a short precision when that reads back exactly, else at a long
// one. For normal values the shortest round-trip digits tell which case applies without a trial
// parse (they fit the short precision exactly when the short form reads back, and are then the
// same digits). Subnormal values have fewer bits: their short form has the digits of the exact
// value and is tried by parsing it back; libprotobuf's float parse reports a range error for them,
// so subnormal floats always take the long form.
template <class T>
size_t format_floating(char *out, T value, int short_precision, int long_precision,
                       bool subnormal_is_long) {
  char text[kNumberTextSize];
  int precision;
  if (std::fpclassify(value) == FP_SUBNORMAL) {
    precision = long_precision;
    if (!subnormal_is_long) {
      const auto result = std::to_chars(text, text + sizeof text, value,
                                        std::chars_format::scientific, short_precision - 1);
      T back{};
      std::from_chars(text, result.ptr, back, std::chars_format::scientific);
      if (back == value) precision = short_precision;
    }
  } else {
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const Scientific s = split(text, static_cast<size_t>(result.ptr - text));
    if (s.count <= short_precision) return lay_out(out, s, short_precision);
    precision = long_precision;
  }
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision - 1);
  return lay_out(out, split(text, static_cast<size_t>(result.ptr - text)), precision);
}

}  // namespace

size_t format_integer(char *out, uint64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char text[20];
  char *p = text + sizeof text;
  while (value >= 100) {
    const uint64_t pair = value % 100;
    value /= 100;
    p -= 2;
    std::memcpy(p, kPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * value, 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  const size_t len = static_cast<size_t>(text + sizeof text - p);
  std::memcpy(out, p, len);
  return len;
}

size_t format_double(char *out, double value) {
  return format_floating(out, value, 15, 17, false);
}

size_t format_float(char *out, float value) {
  return format_floating(out, value, 6, 9, true);
}

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// The calendar and the ranges of the time well-known types, for the JSON forms of Timestamp and
// Duration and for the timespec conversions. The ranges are the ones the types' definitions give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quire::detail {

inline constexpr int64_t kNanosPerSecond = 1000000000;
inline constexpr int64_t kTimestampMinSeconds = -62135596800;  // 0001-01-01T00:00:00Z
inline constexpr int64_t kTimestampMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z
inline constexpr int64_t kDurationMaxSeconds = 315576000000;   // 10000 years

// Seconds since 1970-01-01T00:00:00Z as a civil date and time of day (proleptic Gregorian).
struct CivilTime {
  int64_t year;
  uint32_t month, day, hour, minute, second;
};
CivilTime civil_from_unix(int64_t seconds);

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// Whether the date exists: month 1 to 12, day within its month (29 February in leap years only).
bool valid_civil_date(int64_t year, int64_t month, int64_t day);

// Fraction digits of a nanosecond count as the JSON mapping writes them: none, 3, 6 or 9, the
// fewest that are exact. Writes '.' and the digits; returns the length (0 for no fraction).
size_t format_nanos(char *out, uint32_t nanos);

}  // namespace quire::detail

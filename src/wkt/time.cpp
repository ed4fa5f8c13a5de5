// SPDX-License-Identifier: MIT
// Conversions between the time well-known types and timespec / nanoseconds. The ranges are the
// ones the types' definitions give; a value outside them is refused rather than clamped, since a
// clamped time is a wrong time.
#include <cstdint>
#include <limits>

#include "lex/calendar.h"
#include "quire_time.h"

namespace {

using quire::detail::kDurationMaxSeconds;
using quire::detail::kNanosPerSecond;
using quire::detail::kTimestampMaxSeconds;
using quire::detail::kTimestampMinSeconds;

bool valid_timestamp(int64_t seconds, int64_t nanos) {
  return seconds >= kTimestampMinSeconds && seconds <= kTimestampMaxSeconds && nanos >= 0 &&
         nanos < kNanosPerSecond;
}

}  // namespace

extern "C" quire_boolean quire_timestamp_from_timespec(google__protobuf__Timestamp *timestamp,
                                                       const struct timespec *time) {
  const int64_t seconds = static_cast<int64_t>(time->tv_sec);
  const int64_t nanos = static_cast<int64_t>(time->tv_nsec);
  if (!valid_timestamp(seconds, nanos)) return 0;
  timestamp->seconds = seconds;
  timestamp->nanos = static_cast<int32_t>(nanos);
  return 1;
}

extern "C" quire_boolean quire_timestamp_to_timespec(const google__protobuf__Timestamp *timestamp,
                                                     struct timespec *time) {
  if (!valid_timestamp(timestamp->seconds, timestamp->nanos)) return 0;
  if (timestamp->seconds < std::numeric_limits<time_t>::min() ||
      timestamp->seconds > std::numeric_limits<time_t>::max()) {
    return 0;
  }
  time->tv_sec = static_cast<time_t>(timestamp->seconds);
  time->tv_nsec = static_cast<long>(timestamp->nanos);
  return 1;
}

extern "C" void quire_duration_from_nanoseconds(google__protobuf__Duration *duration,
                                                int64_t nanoseconds) {
  // Division truncates toward zero, so both parts take the sign of the whole.
  duration->seconds = nanoseconds / kNanosPerSecond;
  duration->nanos = static_cast<int32_t>(nanoseconds % kNanosPerSecond);
}

extern "C" quire_boolean quire_duration_to_nanoseconds(const google__protobuf__Duration *duration,
                                                       int64_t *nanoseconds) {
  const int64_t seconds = duration->seconds;
  const int64_t nanos = duration->nanos;
  if (seconds < -kDurationMaxSeconds || seconds > kDurationMaxSeconds) return 0;
  if (nanos <= -kNanosPerSecond || nanos >= kNanosPerSecond) return 0;
  if ((seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0)) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // nanos has the sign of seconds here, so neither bound below overflows.
  if (seconds > 0 && seconds > (kMax - nanos) / kNanosPerSecond) return 0;
  if (seconds < 0 && seconds < (kMin - nanos) / kNanosPerSecond) return 0;
  *nanoseconds = seconds * kNanosPerSecond + nanos;
  return 1;
}

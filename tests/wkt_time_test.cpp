// SPDX-License-Identifier: MIT
// The time conversions at the edges of both ranges and of int64_t nanoseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "quire_time.h"

namespace {

// The lowest and highest seconds the Timestamp conversion accepts; the cases below expect each of
// them to pass and one second beyond either to be refused.
constexpr int64_t kMin = -62135596800;
constexpr int64_t kMax = 253402300799;

TEST(TimeConversions, TimestampFromAndToTimespec) {
  struct Case {
    int64_t seconds;
    long nanos;
    bool valid;
  };
  // Any nanos outside 0 to 999999999 is refused even when seconds is in range, so a negative time
  // still carries non-negative nanos: -1 s with 500 ns is valid.
  const Case cases[] = {
      {0, 0, true},    {kMin, 0, true},        {kMax, 999999999, true},
      {-1, 500, true}, {kMin - 1, 0, false},   {kMax + 1, 0, false},
      {0, -1, false},  {0, 1000000000, false}, {kMax, 1000000000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.nanos << " ns");
    if (c.seconds < std::numeric_limits<time_t>::min() ||
        c.seconds > std::numeric_limits<time_t>::max()) {
      continue;  // a 32-bit time_t cannot even hold the input
    }
    google__protobuf__Timestamp timestamp = google__protobuf__Timestamp_INIT;
    // Seven is a sentinel, so a refused conversion can be shown to leave the Timestamp unwritten.
    timestamp.seconds = 7;
    const struct timespec in = {static_cast<time_t>(c.seconds), c.nanos};
    EXPECT_EQ(quire_timestamp_from_timespec(&timestamp, &in), c.valid ? 1 : 0);
    if (!c.valid) {
      EXPECT_EQ(timestamp.seconds, 7);  // untouched
      // The same invalid pair is then written straight into the Timestamp to check that the
      // reverse conversion refuses it too.
      timestamp.seconds = c.seconds;
      timestamp.nanos = static_cast<int32_t>(c.nanos);
      struct timespec out = {};
      EXPECT_EQ(quire_timestamp_to_timespec(&timestamp, &out), 0);
      continue;
    }
    EXPECT_EQ(timestamp.seconds, c.seconds);
    EXPECT_EQ(timestamp.nanos, c.nanos);
    struct timespec out = {};
    ASSERT_EQ(quire_timestamp_to_timespec(&timestamp, &out), 1);
    EXPECT_EQ(out.tv_sec, in.tv_sec);
    EXPECT_EQ(out.tv_nsec, in.tv_nsec);
  }
}

TEST(TimeConversions, DurationNanosecondsRoundTripWithSharedSign) {
  // Both int64_t extremes are listed so that splitting into seconds and nanos and joining them
  // back must not overflow.
  constexpr int64_t kAll[] = {0,
                              1,
                              -1,
                              999999999,
                              -1000000001,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
  for (int64_t nanoseconds : kAll) {
    SCOPED_TRACE(nanoseconds);
    google__protobuf__Duration duration = google__protobuf__Duration_INIT;
    quire_duration_from_nanoseconds(&duration, nanoseconds);
    // The two parts must never carry opposite signs; for -1000000001 that leaves -1 s and -1 ns as
    // the only split that still converts back.
    EXPECT_FALSE((duration.seconds > 0 && duration.nanos < 0) ||
                 (duration.seconds < 0 && duration.nanos > 0));
    int64_t back = 0;
    ASSERT_EQ(quire_duration_to_nanoseconds(&duration, &back), 1);
    EXPECT_EQ(back, nanoseconds);
  }
}

TEST(TimeConversions, DurationToNanosecondsRefusesWhatItCannotHold) {
  struct Case {
    int64_t seconds;
    int32_t nanos;
  };
  // INT64_MIN splits into -9223372036 s and -854775808 ns, so the last case lies one nanosecond
  // below it.
  const Case refused[] = {
      {1, -1},                    // mixed signs
      {-1, 1},                    // mixed signs
      {0, 1000000000},            // nanos out of range
      {315576000001, 0},          // beyond 10000 years
      {9223372037, 0},            // a valid Duration, but beyond int64_t nanoseconds
      {-9223372036, -854775809},  // one below INT64_MIN
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s " << c.nanos << " ns");
    google__protobuf__Duration duration = google__protobuf__Duration_INIT;
    duration.seconds = c.seconds;
    duration.nanos = c.nanos;
    // Five is a sentinel: each refusal must leave the output untouched.
    int64_t out = 5;
    EXPECT_EQ(quire_duration_to_nanoseconds(&duration, &out), 0);
    EXPECT_EQ(out, 5);
  }
}

}  // namespace

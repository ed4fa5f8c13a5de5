/* SPDX-License-Identifier: MIT */
/*
 * quire_time.h: google.protobuf.Timestamp and google.protobuf.Duration to and from the C types
 * programs hold time in. Compiles as C99, C11 and C++.
 *
 * Each conversion checks the ranges the two types define and refuses (returns 0, output untouched)
 * a value outside them, or one the target type cannot hold:
 * - Timestamp: seconds from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z, nanos 0 to 999999999.
 * - Duration: seconds within +-315576000000 (10000 years), nanos within +-999999999 and of the
 *   same sign as seconds when both are non-zero.
 * Only the value members are written; the message header is left as it is.
 */
#ifndef QUIRE_TIME_H
#define QUIRE_TIME_H

#include <time.h>

#include "google/protobuf/duration.quire.h"
#include "google/protobuf/timestamp.quire.h"
#include "quire.h"

/* Declared here too: strict C99 without POSIX (-std=c99 -pedantic) has no struct timespec in
 * <time.h>, and a struct first named inside a parameter list would be a different type in each
 * prototype. Such a program still has the Duration functions. */
struct timespec;

#ifdef __cplusplus
extern "C" {
#endif

/* A null argument gives 0 (or does nothing), in each function below. */

/* 0 when tv_nsec is not within 0 to 999999999 or the time lies outside the Timestamp range. */
QUIRE_API quire_boolean quire_timestamp_from_timespec(google__protobuf__Timestamp *timestamp,
                                                      const struct timespec *time);
/* 0 for a Timestamp outside its range, or one time_t cannot hold (a 32-bit time_t). */
QUIRE_API quire_boolean quire_timestamp_to_timespec(const google__protobuf__Timestamp *timestamp,
                                                    struct timespec *time);

/* Every int64_t count of nanoseconds (about +-292 years) is a valid Duration. */
QUIRE_API void quire_duration_from_nanoseconds(google__protobuf__Duration *duration,
                                               int64_t nanoseconds);
/* 0 for a Duration outside its range or with mixed signs, or one beyond int64_t nanoseconds. */
QUIRE_API quire_boolean quire_duration_to_nanoseconds(const google__protobuf__Duration *duration,
                                                      int64_t *nanoseconds);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QUIRE_TIME_H */

/* SPDX-License-Identifier: MIT */
/* quire_time.h as a strict C99 program sees it: <time.h> declares no struct timespec there, yet
 * the header compiles and its Duration functions work. */
#include <stdio.h>

#include "quire_time.h"

int main(void) {
  google__protobuf__Duration duration = google__protobuf__Duration_INIT;
  int64_t back = 0;
  quire_duration_from_nanoseconds(&duration, -1500000001);
  if (!quire_duration_to_nanoseconds(&duration, &back) || back != -1500000001) {
    fprintf(stderr, "duration round trip gave %lld\n", (long long)back);
    return 1;
  }
  /* The timespec functions are declared with the header's own incomplete struct. */
  if (quire_timestamp_to_timespec(NULL, NULL) != 0) return 1;
  return 0;
}

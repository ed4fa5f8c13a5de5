// SPDX-License-Identifier: MIT
// The run table is sorted by first_number and positions are contiguous, so a binary search over
// runs finds a number in O(log runs); a type with consecutive numbers has one run and needs one
// test.
#include "core/ranges.h"

namespace quire::detail {
namespace {

// Sums are formed in unsigned arithmetic so that wrap-around is defined, then read back as signed.
inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Whether a number at or above run k's first number lies within the run. The offset into the run
// is compared with the run's length instead of forming the run's end, which would wrap for a run
// that ends at INT32_MAX (an enum value of 2147483647) and hide every number of that run.
inline bool within_run(const quire_int_range *ranges, uint32_t k, int32_t number) {
  const int32_t length = wrap_sub(ranges[k + 1].first_index, ranges[k].first_index);
  const uint32_t offset =
      static_cast<uint32_t>(number) - static_cast<uint32_t>(ranges[k].first_number);
  return length > 0 && offset < static_cast<uint32_t>(length);
}

inline int32_t position_in_run(const quire_int_range *ranges, uint32_t k, int32_t number) {
  int32_t p = wrap_add(ranges[k].first_index, wrap_sub(number, ranges[k].first_number));
  return p < 0 ? kNotFound : p;
}

}  // namespace

int32_t range_lookup(uint32_t range_count, const quire_int_range *ranges, int32_t number) {
  uint32_t n = range_count;
  if (n == 0) return kNotFound;
  uint32_t start = 0;
  while (n > 1) {
    uint32_t mid = start + n / 2;
    if (number < ranges[mid].first_number) {
      n = n / 2;
    } else if (within_run(ranges, mid, number)) {
      return position_in_run(ranges, mid, number);
    } else {
      start = mid + 1;
      n = n - n / 2 - 1;
    }
  }
  if (n == 0) return kNotFound;
  if (number < ranges[start].first_number || !within_run(ranges, start, number)) return kNotFound;
  return position_in_run(ranges, start, number);
}

}  // namespace quire::detail

// SPDX-License-Identifier: MIT
// Days to civil date and back after Howard Hinnant's public-domain algorithms.
#include "lex/calendar.h"

namespace quire::detail {

CivilTime civil_from_unix(int64_t seconds) {
  // Floor division: C++ truncates toward zero, so a negative remainder borrows one day, e.g. -1
  // gives day -1 with 86399 seconds, which is 1969-12-31 23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  // Rounds the era toward negative infinity, so that day_of_era stays between 0 and 146096 before
  // the epoch too.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Month index counted from March, with February last, so a leap day only ever ends a year.
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const uint32_t day = static_cast<uint32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  const uint32_t month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next civil year.
  const int64_t year = year_of_era + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<uint32_t>(rest / 3600),
          static_cast<uint32_t>(rest / 60 % 60),
          static_cast<uint32_t>(rest % 60)};
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Same March-based year as civil_from_unix: January and February count with the year before.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Day of that March-based year, e.g. 1 March gives 0 and 1 January gives (1530 + 2) / 5 = 306.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool valid_civil_date(int64_t year, int64_t month, int64_t day) {
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range is tested before kDays is indexed; short-circuit evaluation keeps the index
  // between 0 and 11.
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] &&
         !(month == 2 && day == 29 && !leap);
}

size_t format_nanos(char *out, uint32_t nanos) {
  if (nanos == 0) return 0;
  uint32_t digits = 9;
  uint32_t value = nanos;
  if (value % 1000000 == 0) {
    digits = 3;
    value /= 1000000;
  } else if (value % 1000 == 0) {
    digits = 6;
    value /= 1000;
  }
  out[0] = '.';
  // Digits are written from the right, so leading zeros stay: 1000 ns becomes 1 with 6 digits,
  // giving ".000001".
  for (uint32_t i = digits; i > 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return digits + 1;
}

}  // namespace quire::detail

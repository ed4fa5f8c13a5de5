// SPDX-License-Identifier: MIT
// The number-to-position lookup over run tables, with the number sets that exercise every probing
// path: no runs, one run, gaps, negative numbers and tables of 2 to 5 runs.
#include "core/ranges.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using quire::detail::kNotFound;
using quire::detail::range_lookup;

struct Probe {
  int32_t number;
  int32_t expected;  // position, or kNotFound
};

struct TableCase {
  const char *name;
  std::vector<quire_int_range> table;  // runs, then the sentinel
  std::vector<Probe> probes;
};

uint32_t run_count(const std::vector<quire_int_range> &table) {
  return static_cast<uint32_t>(table.size() - 1);
}

TEST(RangeLookup, Tables) {
  const TableCase cases[] = {
      {"one run",
       {{1, 0}, {0, 5}},
       {{1, 0}, {3, 2}, {5, 4}, {0, kNotFound}, {6, kNotFound}, {-1, kNotFound}}},
      {"worked case 1,2,3,7,8,100",
       {{1, 0}, {7, 3}, {100, 5}, {0, 6}},
       {{1, 0},
        {2, 1},
        {3, 2},
        {7, 3},
        {8, 4},
        {100, 5},
        {0, kNotFound},      // below the first run
        {4, kNotFound},      // end of run 0
        {6, kNotFound},      // gap, just below run 1
        {9, kNotFound},      // end of run 1
        {50, kNotFound},     // gap before the last run
        {101, kNotFound}}},  // end of the last run
      {"negative numbers",
       {{-3, 0}, {0, 3}, {0, 5}},
       {{-3, 0}, {-2, 1}, {-1, 2}, {0, 3}, {1, 4}, {-4, kNotFound}, {2, kNotFound}}},
      // Regression: the end of a run reaching INT32_MAX wrapped negative and hid the whole run.
      {"runs at both ends of the signed range",
       {{INT32_MIN, 0}, {INT32_MAX - 1, 1}, {0, 3}},
       {{INT32_MIN, 0},
        {INT32_MIN + 1, kNotFound},
        {INT32_MAX - 1, 1},
        {INT32_MAX, 2},
        {0, kNotFound}}},
      {"single value INT32_MAX",
       {{INT32_MAX, 0}, {0, 1}},
       {{INT32_MAX, 0}, {INT32_MAX - 1, kNotFound}}},
      {"negative positions of a malformed table count as not found",
       {{1, -2}, {0, 1}},
       {{1, kNotFound}, {2, kNotFound}, {3, 0}, {4, kNotFound}}},
  };
  for (const TableCase &c : cases) {
    for (const Probe &probe : c.probes) {
      EXPECT_EQ(range_lookup(run_count(c.table), c.table.data(), probe.number), probe.expected)
          << c.name << ", number " << probe.number;
    }
  }
}

TEST(RangeLookup, NoRunsFindsNothingWithoutReadingTheTable) {
  for (int32_t number : {INT32_MIN, -1, 0, 1, 5, INT32_MAX}) {
    EXPECT_EQ(range_lookup(0, nullptr, number), kNotFound) << number;
  }
}

// Builds the run table of a sorted number set and checks that every number maps to its position
// and that no number within one of the covered span (or just outside it) is wrongly found.
void expect_table_of(const std::vector<int32_t> &numbers, uint32_t expected_runs) {
  std::vector<quire_int_range> table;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i == 0 || numbers[i] != numbers[i - 1] + 1) {
      table.push_back({numbers[i], static_cast<int32_t>(i)});
    }
  }
  table.push_back({0, static_cast<int32_t>(numbers.size())});
  ASSERT_EQ(run_count(table), expected_runs);

  const std::set<int32_t> present(numbers.begin(), numbers.end());
  for (int32_t n = numbers.front() - 2; n <= numbers.back() + 2; ++n) {
    int32_t expected = kNotFound;
    if (present.count(n) != 0) {
      expected = static_cast<int32_t>(std::distance(present.begin(), present.find(n)));
    }
    EXPECT_EQ(range_lookup(run_count(table), table.data(), n), expected)
        << expected_runs << " runs, number " << n;
  }
}

TEST(RangeLookup, EveryCoveredNumberMapsToItsPositionForTwoToFiveRuns) {
  expect_table_of({1, 2, 5}, 2);
  expect_table_of({1, 2, 3, 7, 8, 100}, 3);
  expect_table_of({-10, -9, -5, 0, 1, 2, 9}, 4);
  expect_table_of({2, 4, 6, 8, 10}, 5);
  expect_table_of({1, 3, 4, 5, 10, 11, 20, 30, 31, 32}, 5);
}

}  // namespace

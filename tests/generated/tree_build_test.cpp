// SPDX-License-Identifier: MIT
// Arrays built element by element keep their room beside the tree (core/tree.h). The JSON parser
// takes an element back for an enum name it ignores; when the room was derived from the count, the
// next append after such a take-back copied the whole array once the count had fallen back to a
// power of two, so an array of skipped names cost O(n^2). Counted in allocator calls and bytes, not
// time.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "core/tree.h"
#include "counting_allocator.h"
#include "qt/p3/types.quire.h"

namespace {

using quire::testing::CountingAllocator;

// {"fEnum":[0,0,...,"X","X",...,0]}: `zeros` known values, `names` unknown names, one last value.
std::string hostile_enum_array(size_t zeros, size_t names) {
  std::string input = R"({"fEnum":[)";
  for (size_t i = 0; i < zeros; ++i)
    input += "0,";
  for (size_t i = 0; i < names; ++i)
    input += R"("X",)";
  input += "0]}";
  return input;
}

quire_message *parse_ignoring_unknown(const std::string &input, const quire_allocator *allocator,
                                      quire_status *status) {
  quire_json_options options{};
  options.ignore_unknown_fields = 1;
  return quire_json_parse(&qt__p3__Repeated_descriptor, allocator, input.size(), input.data(),
                          &options, status);
}

TEST(TreeBuild, SkippedEnumNamesDoNotRegrowTheArray) {
  // The counts sit on a power of two, where the old rule regrew the array at every skipped name.
  for (size_t zeros : {size_t{4096}, size_t{65536}}) {
    SCOPED_TRACE(zeros);
    const size_t names = zeros + zeros / 2;
    CountingAllocator allocator;
    quire_status status{};
    quire_message *tree =
        parse_ignoring_unknown(hostile_enum_array(zeros, names), allocator.get(), &status);
    ASSERT_NE(tree, nullptr) << status.message;
    const auto *repeated = reinterpret_cast<const qt__p3__Repeated *>(tree);
    ASSERT_EQ(repeated->n_f_enum, zeros + 1);
    // Doubling from 4 up to the room for zeros + 1 elements, the exact cut, the message: about
    // log2(zeros) calls, and bytes a small multiple of the final array, at both sizes.
    const size_t final_bytes = (zeros + 1) * sizeof(int32_t);
    EXPECT_LE(allocator.allocations(), 20u + std::bit_width(zeros));
    EXPECT_LE(allocator.total_bytes(), 6 * final_bytes + 4096);
    // The array the tree holds is cut to its exact size, as a decoded one is.
    EXPECT_EQ(allocator.sizes().back(), final_bytes);
    quire_message_free_unpacked(tree, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(TreeBuild, ArrayOfOnlySkippedNamesHoldsNoArray) {
  CountingAllocator allocator;
  quire_status status{};
  quire_message *tree =
      parse_ignoring_unknown(R"({"fEnum":["X","Y","Z"]})", allocator.get(), &status);
  ASSERT_NE(tree, nullptr) << status.message;
  const auto *repeated = reinterpret_cast<const qt__p3__Repeated *>(tree);
  EXPECT_EQ(repeated->n_f_enum, 0u);
  EXPECT_EQ(repeated->f_enum, nullptr);
  quire_message_free_unpacked(tree, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

// Every allocation of the shape fails in turn (the exact cut included, which keeps the larger
// array): the parse either succeeds with the same elements or reports no memory, and nothing leaks.
TEST(TreeBuild, HostileArrayUnderAllocationFailure) {
  const std::string input = hostile_enum_array(16, 20);
  for (size_t k = 1;; ++k) {
    SCOPED_TRACE(k);
    CountingAllocator allocator;
    allocator.fail_at(k);
    quire_status status{};
    quire_message *tree = parse_ignoring_unknown(input, allocator.get(), &status);
    if (tree != nullptr) {
      const auto *repeated = reinterpret_cast<const qt__p3__Repeated *>(tree);
      EXPECT_EQ(repeated->n_f_enum, 17u);
      quire_message_free_unpacked(tree, allocator.get());
      EXPECT_TRUE(allocator.balanced());
      if (allocator.calls() < k) break;
      continue;
    }
    EXPECT_EQ(status.code, QUIRE_ERROR_NO_MEMORY);
    EXPECT_TRUE(allocator.balanced());
    ASSERT_LT(k, 100u);
  }
}

// The primitives themselves: room kept across a take-back, exact cut, nothing for no elements.
TEST(TreeBuild, AppendTakeBackAndFinish) {
  CountingAllocator allocator;
  const quire_allocator &a = *allocator.get();
  const quire_message_descriptor &type = qt__p3__Repeated_descriptor;
  quire_message *tree = quire::detail::new_message(type, a);
  ASSERT_NE(tree, nullptr);
  const quire_field_descriptor *field = nullptr;
  for (uint32_t i = 0; i < type.field_count; ++i) {
    if (std::string(type.fields[i].name) == "f_int32") field = &type.fields[i];
  }
  ASSERT_NE(field, nullptr);
  auto *repeated = reinterpret_cast<qt__p3__Repeated *>(tree);
  size_t capacity = 0;
  for (int32_t i = 0; i < 8; ++i) {
    void *slot = quire::detail::append_element(tree, *field, capacity, a);
    ASSERT_NE(slot, nullptr);
    *static_cast<int32_t *>(slot) = i;
  }
  EXPECT_EQ(capacity, 8u);
  const size_t before = allocator.allocations();
  for (int round = 0; round < 100; ++round) {
    quire::detail::take_back_element(tree, *field);
    ASSERT_NE(quire::detail::append_element(tree, *field, capacity, a), nullptr);
  }
  EXPECT_EQ(allocator.allocations(), before);
  quire::detail::take_back_element(tree, *field);
  quire::detail::finish_array(tree, *field, capacity, a);
  EXPECT_EQ(capacity, 7u);
  EXPECT_EQ(allocator.sizes().back(), 7 * sizeof(int32_t));
  ASSERT_EQ(repeated->n_f_int32, 7u);
  EXPECT_EQ(repeated->f_int32[6], 6);
  while (repeated->n_f_int32 != 0)
    quire::detail::take_back_element(tree, *field);
  quire::detail::finish_array(tree, *field, capacity, a);
  EXPECT_EQ(repeated->f_int32, nullptr);
  quire::detail::free_message(tree, a);
  EXPECT_TRUE(allocator.balanced());
}

}  // namespace

// SPDX-License-Identifier: MIT
// What a hostile input can make the decoder spend: memory per input byte for the shapes that
// allocate the most per byte, and the work of merging many occurrences of one singular message
// field. The bounds are the figures docs/security.md states; a change that raises one fails here.
// Run with --gtest_also_run_disabled_tests to print the full table for 1 MiB inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "generated_roots.h"

namespace {

using quire::testing::CountingAllocator;

void put_varint(std::vector<uint8_t> &out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// `unit` repeated until the input holds about `target` bytes, optionally inside one
// length-delimited field whose tag is `wrapper_tag` (0: none).
std::vector<uint8_t> repeated_unit(const std::vector<uint8_t> &unit, size_t target,
                                   uint8_t wrapper_tag = 0) {
  std::vector<uint8_t> body;
  while (body.size() + unit.size() <= target)
    body.insert(body.end(), unit.begin(), unit.end());
  if (wrapper_tag == 0) return body;
  std::vector<uint8_t> out{wrapper_tag};
  put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Shape {
  const char *name;
  const quire_message_descriptor *type;
  std::vector<uint8_t> unit;
  uint8_t wrapper_tag;
};

struct Cost {
  double total, peak, retained;
};

// Bytes an arena holds after the decode, per input byte: it releases nothing before its reset,
// so everything the decode allocated stays, alignment padding included.
double arena_held(const Shape &shape, size_t target) {
  const std::vector<uint8_t> input = repeated_unit(shape.unit, target, shape.wrapper_tag);
  CountingAllocator backing;
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, backing.get());
  const quire_allocator allocator = quire_arena_allocator(&arena);
  EXPECT_NE(quire_message_unpack(shape.type, &allocator, input.size(), input.data()), nullptr)
      << shape.name;
  const double held = static_cast<double>(backing.total_bytes()) / input.size();
  quire_arena_release(&arena);
  return held;
}

Cost measure(const Shape &shape, size_t target) {
  const std::vector<uint8_t> input = repeated_unit(shape.unit, target, shape.wrapper_tag);
  CountingAllocator allocator;
  quire_message *message =
      quire_message_unpack(shape.type, allocator.get(), input.size(), input.data());
  EXPECT_NE(message, nullptr) << shape.name;
  const double n = static_cast<double>(input.size());
  const Cost cost{allocator.total_bytes() / n, allocator.peak_bytes() / n,
                  allocator.live_bytes() / n};
  quire_message_free_unpacked(message, allocator.get());
  EXPECT_TRUE(allocator.balanced());
  return cost;
}

// The shapes that cost the most per input byte. Tags: field numbers below 16, so one byte each.
std::vector<Shape> shapes() {
  return {
      {"repeated empty messages (Everything.children, 62 00)",
       &qt__p2__Everything_descriptor,
       {0x62, 0x00},
       0},
      {"repeated empty small messages (Repeated.f_message Point, 8A 01 00)",
       &qt__p2__Repeated_descriptor,
       {0x8A, 0x01, 0x00},
       0},
      {"map entries (Maps.int32_to_string, 0A 00)", &qt__p2__Maps_descriptor, {0x0A, 0x00}, 0},
      {"empty strings (Repeated.f_string, 7A 00)", &qt__p2__Repeated_descriptor, {0x7A, 0x00}, 0},
      {"empty bytes (Repeated.f_bytes, 82 01 00)",
       &qt__p2__Repeated_descriptor,
       {0x82, 0x01, 0x00},
       0},
      {"packed bools (Packed.f_bool, one run of 00)", &qt__p2__Packed_descriptor, {0x00}, 0x6A},
      {"packed int64 (Packed.f_int64, one run of 00)", &qt__p2__Packed_descriptor, {0x00}, 0x22},
      {"unpacked bools (Repeated.f_bool, 68 00)", &qt__p2__Repeated_descriptor, {0x68, 0x00}, 0},
      {"unknown varint fields (Empty, 08 00)", &qt__p2__Empty_descriptor, {0x08, 0x00}, 0},
      {"unknown empty length-delimited fields (Empty, 0A 00)",
       &qt__p2__Empty_descriptor,
       {0x0A, 0x00},
       0},
      {"singular message met again and again (Everything.empty, 5A 00)",
       &qt__p2__Everything_descriptor,
       {0x5A, 0x00},
       0},
      {"singular message met again, empty (Everything.repeated, 1A 00)",
       &qt__p2__Everything_descriptor,
       {0x1A, 0x00},
       0},
      {"singular message met again, one element each (Everything.repeated, 1A 02 08 01)",
       &qt__p2__Everything_descriptor,
       {0x1A, 0x02, 0x08, 0x01},
       0},
  };
}

// The general bound docs/security.md states: (S + 8) / 2 + 32 bytes per input byte, S the largest
// struct that a message field with a one-byte tag can hold, repeated or singular (a singular one
// met again and again decodes a struct per occurrence too): here Repeated, held by
// Everything.repeated.
TEST(DecodeCost, EveryShapeStaysWithinTheStatedBound) {
  static_assert(sizeof(qt__p2__Repeated) >= sizeof(qt__p2__Everything));
  const double bound = (sizeof(qt__p2__Repeated) + 8) / 2.0 + 32;
  for (const Shape &shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Cost cost = measure(shape, 64 * 1024);
    EXPECT_LE(cost.total, bound);
    EXPECT_LE(cost.peak, bound);
    // The tree keeps no temporaries; one more byte per byte covers the top struct itself.
    EXPECT_LE(cost.retained, (sizeof(qt__p2__Repeated) + 8) / 2.0 + 1);
    EXPECT_LE(arena_held(shape, 64 * 1024), bound);
  }
}

TEST(DecodeCost, DISABLED_PrintTable) {
  std::printf("%-70s %10s %10s %10s %10s\n", "shape (1 MiB input)", "total/B", "peak/B", "kept/B",
              "arena/B");
  for (const Shape &shape : shapes()) {
    const Cost cost = measure(shape, 1 << 20);
    std::printf("%-70s %10.2f %10.2f %10.2f %10.2f\n", shape.name, cost.total, cost.peak,
                cost.retained, arena_held(shape, 1 << 20));
  }
  std::printf("instance sizes: Everything %zu, Repeated %zu, Point %zu, Empty %zu\n",
              sizeof(qt__p2__Everything), sizeof(qt__p2__Repeated), sizeof(qt__common__Point),
              sizeof(qt__p2__Empty));
}

// `levels` unknown groups of field 5 nested in one another around `payload` bytes of unknown
// varint fields (08 00 ...), as a message of a type that keeps unknown groups.
std::vector<uint8_t> nested_unknown_groups(size_t levels, size_t payload) {
  std::vector<uint8_t> input(levels, 0x2B);
  for (size_t i = 0; i + 2 <= payload; i += 2)
    input.insert(input.end(), {0x08, 0x00});
  input.insert(input.end(), levels, 0x2C);
  return input;
}

// CPU time of this thread (best of three) and the allocator's account of one decode.
struct GroupCost {
  double seconds;
  size_t allocations, bytes;
};

GroupCost decode_unknown_groups(const std::vector<uint8_t> &input) {
  GroupCost cost{1e9, 0, 0};
  for (int run = 0; run < 3; ++run) {
    CountingAllocator allocator;
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    quire_message *message = quire_message_unpack(&qt__p2__Empty_descriptor, allocator.get(),
                                                  input.size(), input.data());
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    EXPECT_NE(message, nullptr);
    if (message != nullptr) {
      EXPECT_EQ(message->unknown_field_count, 1u);
    }
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                           static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    cost = {std::min(cost.seconds, seconds), allocator.allocations(), allocator.total_bytes()};
    quire_message_free_unpacked(message, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
  return cost;
}

// docs/security.md's bound for an unknown group: however deeply it nests, its bytes are read once
// to find where it ends and copied once, into one unknown-field record. At the nesting limit the
// decode allocates what it does for one level, and takes about as long: a scan that read a nested
// group again at every level would take a hundred times as long.
TEST(DecodeCost, UnknownGroupIsReadOnceWhateverItsDepth) {
  const size_t payload = 1024 * 1024;
  const GroupCost shallow = decode_unknown_groups(nested_unknown_groups(1, payload));
  const GroupCost deep =
      decode_unknown_groups(nested_unknown_groups(QUIRE_MAX_NESTING_DEPTH, payload));
  EXPECT_EQ(deep.allocations, shallow.allocations);
  EXPECT_LE(deep.bytes, shallow.bytes + 2 * QUIRE_MAX_NESTING_DEPTH);
  EXPECT_LE(deep.bytes, payload + 2 * QUIRE_MAX_NESTING_DEPTH + 256);
  // A shared machine moves timings by 2-3x; a rescan per level would be ~100x.
  EXPECT_LT(deep.seconds, 8 * shallow.seconds)
      << deep.seconds * 1e3 << " ms at " << QUIRE_MAX_NESTING_DEPTH << " levels, "
      << shallow.seconds * 1e3 << " ms at one";
}

// n occurrences of Everything.repeated (field 3), each holding one element of Repeated.f_int32.
std::vector<uint8_t> merge_input(size_t occurrences) {
  std::vector<uint8_t> input;
  for (size_t i = 0; i < occurrences; ++i)
    input.insert(input.end(), {0x1A, 0x02, 0x08, 0x01});
  return input;
}

TEST(DecodeCost, DISABLED_PrintMergeTime) {
  for (size_t occurrences : {4096u, 16384u, 65536u, 262144u}) {
    const std::vector<uint8_t> input = merge_input(occurrences);
    CountingAllocator allocator;
    const auto start = std::chrono::steady_clock::now();
    quire_message *message = quire_message_unpack(&qt__p2__Everything_descriptor, allocator.get(),
                                                  input.size(), input.data());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(message, nullptr);
    std::printf("%7zu occurrences, %8zu bytes: %8.3f s, %12zu bytes allocated in total (%.1f/B)\n",
                occurrences, input.size(), seconds, allocator.total_bytes(),
                static_cast<double>(allocator.total_bytes()) / input.size());
    quire_message_free_unpacked(message, allocator.get());
  }
}

}  // namespace

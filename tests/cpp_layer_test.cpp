// The C++ layer: owning pointers free through the allocator they were unpacked with, the output
// buffer grows and releases what it grew into, and failures are empty results. Built twice: as
// C++20 (with the std::span overloads) and as C++17, the oldest standard the header promises.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "counting_allocator.h"
#include "quire.hpp"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::Rich;
using quire::testing::RichTypes;

// a = 150, c = {1, 2} packed, s = "abc": in field order, as the encoder writes them.
const std::string_view kEncoded("\x08\x96\x01\x1a\x02\x01\x02\x22\x03\x61\x62\x63", 12);

// The message_ptr dies at the closing brace. A balanced allocator afterwards means it freed each
// of its blocks exactly once, through the allocator it was unpacked with.
TEST(CppLayer, UnpackOwnsAndFreesThroughItsAllocator) {
  CountingAllocator counting;
  {
    quire::message_ptr<Rich> rich = quire::unpack<Rich>(RichTypes::rich, kEncoded, counting.get());
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->a, 150);
    EXPECT_STREQ(rich->s, "abc");
    ASSERT_EQ(rich->n_c, 2u);
    EXPECT_EQ(rich->c[1], 2);
    // Live blocks here show that the decode really allocated through the counting allocator.
    EXPECT_GT(counting.live(), 0u);
  }
  EXPECT_TRUE(counting.balanced());
}

// The tag 0x0a claims 5 bytes of field 1 with only one byte present. Whatever the decoder rejects,
// the result is empty and every partial allocation is released.
TEST(CppLayer, MalformedInputGivesAnEmptyPointer) {
  CountingAllocator counting;
  EXPECT_FALSE(
      quire::unpack<Rich>(RichTypes::rich, std::string_view("\x0a\x05\x61", 3), counting.get()));
  EXPECT_TRUE(counting.balanced());
}

// Typed unpack with Rich's descriptor and Req as the target returns empty without allocating
// anything; the static_assert keeps the two struct sizes different.
TEST(CppLayer, DescriptorOfAnotherTypeIsRefusedBeforeDecoding) {
  static_assert(sizeof(quire::testing::Req) != sizeof(Rich));
  CountingAllocator counting;
  EXPECT_FALSE(quire::unpack<quire::testing::Req>(RichTypes::rich, kEncoded, counting.get()));
  EXPECT_EQ(counting.allocations(), 0u);
  // The untyped form takes any descriptor.
  EXPECT_TRUE(quire::unpack(RichTypes::rich, kEncoded, counting.get()));
}

TEST(CppLayer, UnpackExSaysWhy) {
  CountingAllocator counting;
  {
    auto ok = quire::unpack_ex<Rich>(RichTypes::rich, kEncoded, counting.get());
    ASSERT_TRUE(ok) << ok.status().message;
    EXPECT_EQ(ok.status().code, QUIRE_OK);
    EXPECT_EQ(ok->a, 150);
    // take moves the pointer out, after which the result tests false.
    quire::message_ptr<Rich> taken = ok.take();
    EXPECT_FALSE(ok);
    EXPECT_STREQ(taken->s, "abc");
  }
  // The value a = 1 takes bytes 0 and 1. Then 0x22 (field 4, length-delimited) claims 5 bytes with
  // only 1 left, so the error points at offset 2, where the s record begins.
  const auto bad =
      quire::unpack_ex<Rich>(RichTypes::rich, std::string_view("\x08\x01\x22\x05\x61", 5));
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.status().code, QUIRE_ERROR_TRUNCATED);
  EXPECT_EQ(bad.status().offset, 2u);
  EXPECT_STREQ(bad.status().message, "truncated length-delimited field in field s at offset 2");
  // The bytes 8a 01 decode to 138 = 17·8 + 2, which is field 17, length-delimited. Its 3 bytes
  // hold another field 17 of length 0, giving two levels of nesting against a limit of 1.
  quire_unpack_options shallow{};
  shallow.max_depth = 1;
  const auto deep = quire::unpack_ex<Rich>(
      RichTypes::rich, std::string_view("\x8a\x01\x03\x8a\x01\x00", 6), nullptr, &shallow);
  EXPECT_EQ(deep.status().code, QUIRE_ERROR_DEPTH);
  const auto other = quire::unpack_ex<quire::testing::Req>(RichTypes::rich, kEncoded);
  EXPECT_EQ(other.status().code, QUIRE_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(counting.balanced());
}

// One byte short of the packed size makes pack fail; with enough room it returns the count
// written, which must equal the 12 input bytes.
TEST(CppLayer, PackRefusesTooSmallStorage) {
  auto rich = quire::unpack<Rich>(RichTypes::rich, kEncoded);
  ASSERT_TRUE(rich);
  ASSERT_EQ(quire::packed_size(*rich), kEncoded.size());
  uint8_t out[64];
  EXPECT_FALSE(quire::pack(*rich, out, kEncoded.size() - 1));
  auto written = quire::pack(*rich, out, sizeof out);
  ASSERT_TRUE(written);
  EXPECT_EQ(std::string_view(reinterpret_cast<char *>(out), *written), kEncoded);
#ifdef QUIRE_HPP_HAS_SPAN
  EXPECT_EQ(quire::pack(*rich, std::span<uint8_t>(out)), written);
#endif
}

// Each append adds 12 bytes to a buffer declared with 4, so the allocator is used, and 10 appends
// give 120 bytes. Leaving the scope must free everything the buffer grew into.
TEST(CppLayer, OutputBufferGrowsAndReleases) {
  auto rich = quire::unpack<Rich>(RichTypes::rich, kEncoded);
  ASSERT_TRUE(rich);
  CountingAllocator counting;
  {
    quire::output_buffer<4> out(counting.get());
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(out.append(*rich));
    EXPECT_EQ(out.size(), 10 * kEncoded.size());
    EXPECT_EQ(out.view().substr(0, kEncoded.size()), kEncoded);
    EXPECT_GT(counting.allocations(), 0u);
  }
  EXPECT_TRUE(counting.balanced());
}

// With the first allocation failing, the 12-byte message cannot be appended to the 4-byte buffer,
// and append reports this by returning false.
TEST(CppLayer, OutputBufferReportsDroppedBytes) {
  auto rich = quire::unpack<Rich>(RichTypes::rich, kEncoded);
  ASSERT_TRUE(rich);
  CountingAllocator counting;
  counting.fail_at(1);
  quire::output_buffer<4> out(counting.get());
  EXPECT_FALSE(out.append(*rich));
}

}  // namespace

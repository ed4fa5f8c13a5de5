// SPDX-License-Identifier: MIT
// quire.hpp's JSON, text and delimited wrappers, compiled as C++17 with -Wpedantic: a result that
// says why it failed, nothing of a failed print left in the buffer, and frames that say how much
// of the stream they took.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "counting_allocator.h"
#include "google/protobuf/timestamp.quire.h"
#include "qt/common/common.quire.h"
#include "qt/p3/types.quire.h"
#include "quire.hpp"

namespace {

using quire::testing::CountingAllocator;

TEST(CppFormats, PrintedJsonAndTextParseBackThroughTheTypedWrappers) {
  static_assert(__cplusplus < 202002L, "this test is about C++17");
  qt__common__Point point = qt__common__Point_INIT;
  point.x = -3;
  point.label = quire::text("tip \"one\"");
  quire::output_buffer<16> out;
  const quire::status_result printed = quire::print_json(point, out);
  ASSERT_TRUE(printed) << printed.status().message;
  EXPECT_EQ(out.view(), R"({"x":-3,"label":"tip \"one\""})");

  CountingAllocator counting;
  {
    const auto json = quire::parse_json<qt__common__Point>(out.view(), counting.get());
    ASSERT_TRUE(json) << json.status().message;
    EXPECT_EQ(json->x, -3);
    EXPECT_STREQ(json->label, "tip \"one\"");

    out.clear();
    ASSERT_TRUE(quire::print_text(point, out));
    EXPECT_EQ(out.view(), "x: -3\nlabel: \"tip \\\"one\\\"\"\n");
    const auto text = quire::parse_text<qt__common__Point>(out.view(), counting.get());
    ASSERT_TRUE(text) << text.status().message;
    EXPECT_EQ(text->x, -3);
  }
  EXPECT_TRUE(counting.balanced());

  // Options pass through.
  quire_json_options pretty{};
  pretty.indent = 2;
  pretty.proto_names = 1;
  out.clear();
  ASSERT_TRUE(quire::print_json(point, out, &pretty));
  EXPECT_EQ(out.view(), "{\n  \"x\": -3,\n  \"label\": \"tip \\\"one\\\"\"\n}\n");
}

TEST(CppFormats, FailuresSayWhyAndLeaveNothingBehind) {
  google__protobuf__Timestamp stamp = google__protobuf__Timestamp_INIT;
  stamp.seconds = -62135596801;  // the second before year 1
  quire::output_buffer<8> out;
  out.sink()->append(out.sink(), 3, reinterpret_cast<const uint8_t *>("ab,"));
  const quire::status_result printed = quire::print_json(stamp, out);
  EXPECT_FALSE(printed);
  EXPECT_EQ(printed.status().code, QUIRE_ERROR_INVALID_MESSAGE);
  EXPECT_STREQ(printed.status().message, "Timestamp out of range");
  EXPECT_EQ(out.view(), "ab,");

  const auto bad = quire::parse_json<qt__common__Point>(R"({"x": "forty-two"})");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.status().code, QUIRE_ERROR_MALFORMED);
  EXPECT_GT(bad.status().offset, 0u);
  EXPECT_FALSE(quire::parse_text<qt__common__Point>("y: 1 y: 2"));

  // A descriptor that is not the type's is refused before anything is read.
  static_assert(sizeof(qt__p3__Maps) != sizeof(qt__common__Point));
  const auto other = quire::parse_text<qt__common__Point>(qt__p3__Maps_descriptor, "");
  EXPECT_EQ(other.status().code, QUIRE_ERROR_INVALID_ARGUMENT);
  // The untyped form takes any descriptor.
  EXPECT_TRUE(quire::parse_text(google__protobuf__Timestamp_descriptor, "seconds: 1"));
}

TEST(CppFormats, DelimitedFramesReadBackOneByOne) {
  qt__common__Point first = qt__common__Point_INIT, second = qt__common__Point_INIT;
  first.x = 1;
  second.label = quire::text("two");
  quire::output_buffer<4> out;
  ASSERT_TRUE(quire::write_delimited(first, out));
  ASSERT_TRUE(quire::write_delimited(second, out));
  const std::string stream(out.view());
  ASSERT_EQ(stream, std::string("\x02\x08\x02\x05\x1a\x03two", 9));

  CountingAllocator counting;
  {
    std::string_view rest = stream;
    const auto a = quire::read_delimited<qt__common__Point>(rest, counting.get());
    ASSERT_TRUE(a) << a.status().message;
    EXPECT_EQ(a->x, 1);
    EXPECT_EQ(a.consumed(), 3u);
    rest.remove_prefix(a.consumed());
    // Cut short: read more and call again from the same place.
    const auto cut = quire::read_delimited<qt__common__Point>(rest.substr(0, 4), counting.get());
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.status().code, QUIRE_ERROR_TRUNCATED);
    EXPECT_EQ(cut.consumed(), 0u);
    const auto b = quire::read_delimited<qt__common__Point>(rest, counting.get());
    ASSERT_TRUE(b) << b.status().message;
    EXPECT_STREQ(b->label, "two");
    EXPECT_EQ(b.consumed(), rest.size());
  }
  EXPECT_TRUE(counting.balanced());
  // A frame whose message does not decode can be skipped.
  const auto broken =
      quire::read_delimited(qt__common__Point_descriptor, std::string_view("\x01\x0a\x00", 3));
  EXPECT_FALSE(broken);
  EXPECT_EQ(broken.consumed(), 2u);
}

}  // namespace

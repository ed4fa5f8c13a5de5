// SPDX-License-Identifier: MIT
// Generated headers and quire.hpp as a C++17 user meets them, built with -Wpedantic -Werror: the
// static initializers of messages with oneofs, texts filled from literals, and decoding by type
// alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "google/protobuf/timestamp.quire.h"
#include "qt/p2/types.quire.h"
#include "quire.hpp"

namespace {

TEST(Cxx17, OneofInitializersEncodeAndDecodeByType) {
  static_assert(__cplusplus < 202002L, "this test is about C++17");
  qt__p2__Oneofs message = qt__p2__Oneofs_INIT;
  EXPECT_EQ(message.value_case, 0u);
  message.value_case = qt__p2__Oneofs_value_case_f_string;
  message.value.f_string = quire::text("hi");

  quire::output_buffer<64> out;
  ASSERT_TRUE(out.append(message));
  auto decoded = quire::unpack<qt__p2__Oneofs>(out.view());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->value_case, static_cast<uint32_t>(qt__p2__Oneofs_value_case_f_string));
  EXPECT_EQ(std::string(decoded->value.f_string), "hi");

  // A message whose oneof starts from a later member's default in C, and one from the library.
  qt__p2__Defaults defaults = qt__p2__Defaults_INIT;
  EXPECT_EQ(quire::packed_size(defaults), 0u);
  google__protobuf__Timestamp stamp = google__protobuf__Timestamp_INIT;
  stamp.seconds = 1;
  out.clear();
  ASSERT_TRUE(out.append(stamp));
  EXPECT_EQ(quire::unpack<google__protobuf__Timestamp>(out.view())->seconds, 1);
}

TEST(Cxx17, DescriptorComesFromTheType) {
  EXPECT_EQ(quire::message_traits<qt__p2__Oneofs>::descriptor(), &qt__p2__Oneofs_descriptor);
  EXPECT_FALSE(quire::unpack<qt__p2__Oneofs>(std::string_view("\x0a", 1)));
}

// The everyday operations, typed: copy, equal, merge, clear, a delimited stream read from an
// std::istream, and Any.
TEST(Cxx17, EverydayOperations) {
  qt__p2__Oneofs message = qt__p2__Oneofs_INIT;
  message.value_case = qt__p2__Oneofs_value_case_f_string;
  message.value.f_string = quire::text("hi");

  quire::message_ptr<qt__p2__Oneofs> copy = quire::copy(message);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(quire::equal(*copy, message));
  EXPECT_NE(copy->value.f_string, message.value.f_string);

  google__protobuf__Timestamp later = google__protobuf__Timestamp_INIT;
  later.nanos = 5;
  auto stamp = quire::unpack<google__protobuf__Timestamp>(std::string("\x08\x01", 2));
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(quire::merge(*stamp, later));
  EXPECT_EQ(stamp->seconds, 1);
  EXPECT_EQ(stamp->nanos, 5);
  quire::clear(*stamp);
  EXPECT_EQ(quire::packed_size(*stamp), 0u);

  quire::output_buffer<64> out;
  ASSERT_EQ(quire_message_pack_delimited(quire::header_of(message), out.sink()),
            quire::packed_size(message) + 1);
  ASSERT_EQ(quire_message_pack_delimited(quire::header_of(later), out.sink()), 3u);
  std::istringstream stream(std::string(out.view()));
  auto first = quire::read_delimited<qt__p2__Oneofs>(stream);
  ASSERT_TRUE(first) << first.status().message;
  EXPECT_TRUE(quire::equal(*first, message));
  auto second = quire::read_delimited<google__protobuf__Timestamp>(stream);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->nanos, 5);
  auto end = quire::read_delimited<google__protobuf__Timestamp>(stream);
  EXPECT_FALSE(end);
  EXPECT_EQ(end.status().code, QUIRE_OK);

  google__protobuf__Any any = google__protobuf__Any_INIT;
  ASSERT_TRUE(quire::any_pack(any, message));
  EXPECT_TRUE(quire::any_is<qt__p2__Oneofs>(any));
  EXPECT_FALSE(quire::any_is<google__protobuf__Timestamp>(any));
  auto unpacked = quire::any_unpack<qt__p2__Oneofs>(any);
  ASSERT_TRUE(unpacked);
  EXPECT_TRUE(quire::equal(*unpacked, message));
  EXPECT_FALSE(quire::any_unpack<google__protobuf__Timestamp>(any));
  quire::clear(any);
}

}  // namespace

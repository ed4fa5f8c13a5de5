// SPDX-License-Identifier: MIT
// Generated headers and quire.hpp as a C++17 user meets them, built with -Wpedantic -Werror: the
// static initializers of messages with oneofs, texts filled from literals, and decoding by type
// alone.
#include <gtest/gtest.h>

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

}  // namespace

// SPDX-License-Identifier: MIT
// The library built with QUIRE_DEBUG_CHECKS: each likely mistake ends the process with one line
// naming the function, the field path where there is one, and the rule, instead of a crash later.
// Null arguments are not mistakes of this kind: they get their documented answer with the checks
// too (null_arguments_test runs against this build as well).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/init.h"
#include "rich_messages.h"

namespace {

using quire::testing::Req;
using quire::testing::Rich;
using quire::testing::RichTypes;

Rich fresh_rich() {
  Rich rich;
  quire::detail::message_init_any(RichTypes::rich, &rich);
  return rich;
}

Req fresh_req() {
  Req req;
  quire::detail::message_init_any(RichTypes::req, &req);
  req.name = const_cast<char *>("n");
  return req;
}

TEST(DebugChecksDeathTest, EncodersRefuseATreeTheyCannotWalk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t out[256];

  Rich zeroed;
  std::memset(&zeroed, 0, sizeof zeroed);  // `= {0}` instead of the _INIT
  EXPECT_DEATH(quire_message_get_packed_size(&zeroed.base),
               "^quire: quire_message_get_packed_size: message has no descriptor");

  Rich counted = fresh_rich();
  counted.n_rs = 3;  // a count without its array
  EXPECT_DEATH(quire_message_pack(&counted.base, out),
               "quire: quire_message_pack: rs: element count above 0 with a null array");

  // Three levels down: children[1].child.rb[1].
  quire_binary_data blocks[2] = {{0, nullptr}, {4, nullptr}};
  Rich third = fresh_rich();
  third.n_rb = 2;
  third.rb = blocks;
  Rich second = fresh_rich();
  second.child = &third;
  Rich first = fresh_rich();
  Rich *children[2] = {&first, &second};
  Rich top = fresh_rich();
  top.n_children = 2;
  top.children = children;
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof out, 0, out, 0, nullptr};
  EXPECT_DEATH(quire_message_pack_to_buffer(&top.base, &sink.base),
               "quire: quire_message_pack_to_buffer: children\\[1\\]\\.child\\.rb\\[1\\]: byte "
               "length above 0 with null data");
}

TEST(DebugChecksDeathTest, DescriptorsWithoutMagicAndSinksWithoutAppend) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rich rich = fresh_rich();
  quire_buffer no_append = {nullptr};
  EXPECT_DEATH(quire_message_pack_to_buffer(&rich.base, &no_append),
               "quire: quire_message_pack_to_buffer: buffer has no append function");

  quire_message_descriptor no_magic = RichTypes::rich;
  no_magic.magic = 0;
  EXPECT_DEATH(quire_message_unpack(&no_magic, nullptr, 0, nullptr),
               "quire: quire_message_unpack: descriptor lacks the message descriptor magic");
  EXPECT_DEATH(quire_message_init(&no_magic, &rich),
               "quire: quire_message_init: descriptor lacks the message descriptor magic");
  rich.base.descriptor = &no_magic;
  EXPECT_DEATH(quire_message_get_packed_size(&rich.base),
               "quire: quire_message_get_packed_size: descriptor lacks the message descriptor "
               "magic");
  EXPECT_DEATH(quire_message_free_unpacked(&rich.base, nullptr),
               "quire: quire_message_free_unpacked: descriptor lacks the message descriptor magic");
}

// A tree whose size cannot be counted is reported as SIZE_MAX by the functions that count it;
// only packing into memory, which no block of that size can receive, stops.
TEST(DebugChecksDeathTest, SaturatedSizeIsReportedAndOnlyPackingIntoMemoryStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const uint8_t byte = 0;
  quire_binary_data blocks[3];
  for (quire_binary_data &block : blocks)
    block = {SIZE_MAX / 2 + 1, const_cast<uint8_t *>(&byte)};
  Rich rich = fresh_rich();
  rich.n_rb = 3;
  rich.rb = blocks;
  EXPECT_EQ(quire_message_get_packed_size(&rich.base), SIZE_MAX);
  struct Counting {
    quire_buffer base = {[](quire_buffer *, size_t, const uint8_t *) {}};
  } sink;
  EXPECT_EQ(quire_message_pack_to_buffer(&rich.base, &sink.base), SIZE_MAX);
  uint8_t out[16];
  EXPECT_DEATH(quire_message_pack(&rich.base, out),
               "quire: quire_message_pack: encoding too large to count in a size_t");
}

TEST(DebugChecks, SoundCallsAndNullLookupsStillWork) {
  Rich rich = fresh_rich();
  rich.has_a = 1;
  rich.a = 7;
  uint8_t out[16];
  const size_t size = quire_message_get_packed_size(&rich.base);
  EXPECT_EQ(quire_message_pack(&rich.base, out), size);
  quire_message *back = quire_message_unpack(&RichTypes::rich, nullptr, size, out);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(reinterpret_cast<Rich *>(back)->a, 7);
  quire_message_free_unpacked(back, nullptr);
  // Lookups answer null for null, with or without the checks.
  EXPECT_EQ(quire_message_descriptor_get_field(nullptr, 1), nullptr);
  EXPECT_EQ(quire_message_descriptor_get_field_by_name(&RichTypes::rich, nullptr), nullptr);
  EXPECT_EQ(quire_enum_descriptor_get_value(nullptr, 0), nullptr);
}

// The encoders write a null text or message as an empty value, so their checks let it through
// (quire_message_check, which promises more, still refuses it), and an empty message packs into a
// null `out`.
TEST(DebugChecks, NullValuesTheEncodersWriteAsEmptyPass) {
  Req req = fresh_req();
  req.name = nullptr;  // required text
  Rich *no_child = nullptr;
  char *no_text = nullptr;
  Rich rich = fresh_rich();
  rich.req = &req;
  rich.n_children = 1;  // repeated message
  rich.children = &no_child;
  rich.n_rs = 1;  // repeated text
  rich.rs = &no_text;
  EXPECT_FALSE(quire_message_check(&rich.base));

  const size_t size = quire_message_get_packed_size(&rich.base);
  std::vector<uint8_t> out(size);
  ASSERT_EQ(quire_message_pack(&rich.base, out.data()), size);
  uint8_t initial[8];
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  EXPECT_EQ(quire_message_pack_to_buffer(&rich.base, &sink.base), size);
  ASSERT_EQ(sink.len, size);
  EXPECT_EQ(std::memcmp(sink.data, out.data(), size), 0);
  if (sink.owns_data) std::free(sink.data);

  Rich empty = fresh_rich();
  std::vector<uint8_t> none;
  EXPECT_EQ(quire_message_get_packed_size(&empty.base), 0u);
  EXPECT_EQ(quire_message_pack(&empty.base, none.data()), 0u);
}

}  // namespace

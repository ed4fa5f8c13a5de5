// SPDX-License-Identifier: MIT
// The library built with QUIRE_DEBUG_CHECKS: each likely mistake ends the process with one line
// naming the function, the field path where there is one, and the rule, instead of a crash later.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(DebugChecksDeathTest, EncodersRefuseATreeThatCheckRefuses) {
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

  // Three levels down: children[1].req.name.
  Req req = fresh_req();
  req.name = nullptr;
  Rich second = fresh_rich();
  second.req = &req;
  Rich first = fresh_rich();
  Rich *children[2] = {&first, &second};
  Rich top = fresh_rich();
  top.n_children = 2;
  top.children = children;
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof out, 0, out, 0, nullptr};
  EXPECT_DEATH(quire_message_pack_to_buffer(&top.base, &sink.base),
               "quire: quire_message_pack_to_buffer: children\\[1\\]\\.req\\.name: required text "
               "is null");
}

TEST(DebugChecksDeathTest, NullArgumentsAndDescriptorsWithoutMagic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rich rich = fresh_rich();
  EXPECT_DEATH(quire_message_pack(&rich.base, nullptr),
               "quire: quire_message_pack: out must not be null");
  EXPECT_DEATH(quire_message_pack_to_buffer(&rich.base, nullptr),
               "quire: quire_message_pack_to_buffer: buffer must not be null");
  EXPECT_DEATH(quire_message_get_packed_size(nullptr),
               "quire: quire_message_get_packed_size: message must not be null");
  EXPECT_DEATH(quire_message_unpack(nullptr, nullptr, 0, nullptr),
               "quire: quire_message_unpack: descriptor must not be null");
  EXPECT_DEATH(quire_message_unpack_ex(&RichTypes::rich, nullptr, 4, nullptr, nullptr, nullptr),
               "quire: quire_message_unpack_ex: data must not be null when len is above 0");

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
  EXPECT_DEATH(quire_arena_alloc(nullptr, 8), "quire: quire_arena_alloc: arena must not be null");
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

}  // namespace

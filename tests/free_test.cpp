// SPDX-License-Identifier: MIT
// Releasing trees: which blocks each member owns and the order in which they go back, observed
// through an allocator that records every free (and, where a test inspects the released memory,
// keeps the blocks until the end of the test).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "counting_allocator.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::Rich;
using quire::testing::RichTypes;

// A Rich struct allocated from the allocator, initialised to the type's defaults.
Rich *new_rich(CountingAllocator &allocator) {
  Rich *m = static_cast<Rich *>(allocator.copy(nullptr, sizeof(Rich)));
  std::memset(m, 0, sizeof(Rich));
  m->base.descriptor = &RichTypes::rich;
  m->sd = const_cast<char *>(RichTypes::default_hello);
  m->ob = RichTypes::default_dflt;
  m->i64 = -5;
  return m;
}

template <class T>
T *new_array(CountingAllocator &allocator, size_t n) {
  return static_cast<T *>(allocator.copy(nullptr, n * sizeof(T)));
}

TEST(Free, NullMessageCallsNothing) {
  CountingAllocator allocator;
  quire_message_free_unpacked(nullptr, allocator.get());
  quire_message_free_unpacked(nullptr, nullptr);
  EXPECT_EQ(allocator.frees(), 0u);
}

TEST(Free, ReleaseOrderFollowsTheFieldsThenUnknownsThenTheBlock) {
  CountingAllocator allocator;
  Rich *m = new_rich(allocator);
  m->s = allocator.text("single");          // field index 3
  m->rs = new_array<char *>(allocator, 2);  // field index 12
  m->rs[0] = allocator.text("t0");
  m->rs[1] = allocator.text("t1");
  m->n_rs = 2;
  m->base.unknown_fields = new_array<quire_unknown_field>(allocator, 1);
  m->base.unknown_fields[0] = {99, 0, 1, static_cast<uint8_t *>(allocator.copy("\x01", 1))};
  m->base.unknown_field_count = 1;
  const std::vector<void *> expected = {
      m->s, m->rs[0], m->rs[1], m->rs, m->base.unknown_fields[0].data, m->base.unknown_fields, m};
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(allocator.freed(), expected);
  EXPECT_TRUE(allocator.balanced());
}

TEST(Free, OnlyTheDescriptorWordIsWritten) {
  CountingAllocator allocator;
  allocator.keep_freed_blocks(true);
  Rich *m = new_rich(allocator);
  m->s = allocator.text("x");
  m->c = new_array<int32_t>(allocator, 2);
  m->n_c = 2;
  Rich before;
  std::memcpy(&before, m, sizeof(Rich));
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(m->base.descriptor, nullptr);
  before.base.descriptor = nullptr;
  EXPECT_EQ(std::memcmp(&before, m, sizeof(Rich)), 0);
  EXPECT_TRUE(allocator.balanced());
}

TEST(Free, RepeatedMembers) {
  CountingAllocator allocator;
  Rich *m = new_rich(allocator);
  m->n_c = 3;                                 // a count without an array: nothing to release
  m->r64 = new_array<int64_t>(allocator, 1);  // an array with count 0: the array alone
  m->rs = new_array<char *>(allocator, 3);
  m->rs[0] = allocator.text("a");
  m->rs[1] = nullptr;
  m->rs[2] = allocator.text("c");
  m->n_rs = 3;
  m->rb = new_array<quire_binary_data>(allocator, 2);
  m->rb[0] = {0, static_cast<uint8_t *>(allocator.copy("z", 1))};  // len is not looked at
  m->rb[1] = {5, nullptr};
  m->n_rb = 2;
  m->children = new_array<Rich *>(allocator, 2);
  m->children[0] = new_rich(allocator);
  m->children[1] = nullptr;
  m->n_children = 2;
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(allocator.frees(), 9u);
  EXPECT_TRUE(allocator.balanced());
}

TEST(Free, DefaultsAreRecognisedByIdentity) {
  CountingAllocator allocator;
  Rich *m = new_rich(allocator);  // sd and ob hold their static defaults
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(allocator.frees(), 1u);
  EXPECT_TRUE(allocator.balanced());

  m = new_rich(allocator);
  m->sd = allocator.text("hello");  // equal to the default, but a copy
  m->ob = {4, static_cast<uint8_t *>(allocator.copy("dflt", 4))};
  m->ib = {0, static_cast<uint8_t *>(allocator.copy("q", 1))};  // no default: released
  m->s = allocator.text("s");  // optional, has no has-flag: the reference alone decides
  m->has_ob = 0;               // a has-flag is never consulted
  const size_t frees_before = allocator.frees();
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(allocator.frees() - frees_before, 5u);
  EXPECT_TRUE(allocator.balanced());
}

TEST(Free, OneofReleasesOnlyTheSelectedMember) {
  CountingAllocator allocator;
  Rich *m = new_rich(allocator);
  m->choice.y = allocator.text("y");
  m->choice_case = 0;  // none selected: the text is not the message's
  char *stray = m->choice.y;
  quire_message_free_unpacked(&m->base, allocator.get());
  EXPECT_EQ(allocator.frees(), 1u);
  EXPECT_EQ(allocator.live(), 1u);
  allocator.get()->free(allocator.get()->context, stray);

  for (uint32_t selected : {6u, 7u, 8u, 5u}) {
    SCOPED_TRACE(selected);
    m = new_rich(allocator);
    m->choice_case = selected;
    if (selected == 6) m->choice.y = allocator.text("y");
    if (selected == 7) m->choice.z = {1, static_cast<uint8_t *>(allocator.copy("z", 1))};
    if (selected == 8) m->choice.m = new_rich(allocator);
    if (selected == 5) m->choice.x = 0x1234;  // a scalar: nothing to release
    quire_message_free_unpacked(&m->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Free, TypeWithoutFields) {
  quire_message_descriptor empty{};
  empty.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
  empty.instance_size = sizeof(quire_message);
  CountingAllocator allocator;
  auto *m = static_cast<quire_message *>(allocator.copy(nullptr, sizeof(quire_message)));
  m->descriptor = &empty;
  m->unknown_fields =
      static_cast<quire_unknown_field *>(allocator.copy(nullptr, 2 * sizeof(quire_unknown_field)));
  m->unknown_fields[0] = {1, 0, 1, static_cast<uint8_t *>(allocator.copy("a", 1))};
  m->unknown_fields[1] = {2, 0, 1, nullptr};
  m->unknown_field_count = 2;
  const std::vector<void *> expected = {m->unknown_fields[0].data, m->unknown_fields, m};
  quire_message_free_unpacked(m, allocator.get());
  EXPECT_EQ(allocator.freed(), expected);

  // An unknown-field array whose count is 0 is still released.
  m = static_cast<quire_message *>(allocator.copy(nullptr, sizeof(quire_message)));
  m->descriptor = &empty;
  m->unknown_fields =
      static_cast<quire_unknown_field *>(allocator.copy(nullptr, sizeof(quire_unknown_field)));
  m->unknown_field_count = 0;
  quire_message_free_unpacked(m, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Free, NestedTreesGoDepthFirst) {
  CountingAllocator allocator;
  Rich *outer = new_rich(allocator);
  outer->child = new_rich(allocator);  // field index 16
  outer->child->child = new_rich(allocator);
  outer->is = allocator.text("later field");  // field index 23
  const std::vector<void *> expected = {outer->child->child, outer->child, outer->is, outer};
  quire_message_free_unpacked(&outer->base, allocator.get());
  EXPECT_EQ(allocator.freed(), expected);
  EXPECT_TRUE(allocator.balanced());
}

}  // namespace

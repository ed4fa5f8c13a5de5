// SPDX-License-Identifier: MIT
// Member names of a schema whose fields look like the companions the generator adds: the field
// keeps its name in either declaration order and the companion gives way, so `n_items` means the
// same member whether it is declared before or after `items`.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "hostile_prelude.h"
// After the standard headers, as a user's file would include it.
#include "hostile/names.quire.h"

namespace {

const quire_field_descriptor *field_named(const quire_message_descriptor &d, const char *name) {
  for (size_t i = 0; i < d.field_count; ++i) {
    if (std::strcmp(d.fields[i].name, name) == 0) return &d.fields[i];
  }
  return nullptr;
}

TEST(GeneratedNames, DeclaredFieldsKeepTheirNamesAndCompanionsGiveWay) {
  struct Case {
    const quire_message_descriptor *type;
    const char *field;
    size_t member;    // offset of the member the field is documented to have
    size_t presence;  // offset of its companion, 0 when none
  };
  const Case cases[] = {
      {&CountFirst_descriptor, "n_items", offsetof(CountFirst, n_items),
       offsetof(CountFirst, has_n_items)},
      {&CountFirst_descriptor, "items", offsetof(CountFirst, items),
       offsetof(CountFirst, n_items_)},
      {&CountLast_descriptor, "n_items", offsetof(CountLast, n_items),
       offsetof(CountLast, has_n_items)},
      {&CountLast_descriptor, "items", offsetof(CountLast, items), offsetof(CountLast, n_items_)},
      {&FlagFirst_descriptor, "has_x", offsetof(FlagFirst, has_x), offsetof(FlagFirst, has_has_x)},
      {&FlagFirst_descriptor, "x", offsetof(FlagFirst, x), offsetof(FlagFirst, has_x_)},
      {&FlagLast_descriptor, "has_x", offsetof(FlagLast, has_x), offsetof(FlagLast, has_has_x)},
      {&FlagLast_descriptor, "x", offsetof(FlagLast, x), offsetof(FlagLast, has_x_)},
      {&CaseFirst_descriptor, "o_case", offsetof(CaseFirst, o_case),
       offsetof(CaseFirst, has_o_case)},
      {&CaseFirst_descriptor, "a", offsetof(CaseFirst, o.a), offsetof(CaseFirst, o_case_)},
      {&CaseLast_descriptor, "o_case", offsetof(CaseLast, o_case), offsetof(CaseLast, has_o_case)},
      {&CaseLast_descriptor, "a", offsetof(CaseLast, o.a), offsetof(CaseLast, o_case_)},
      // An escaped name gives way to a declared name it would equal.
      {&EscapedFirst_descriptor, "int_", offsetof(EscapedFirst, int_),
       offsetof(EscapedFirst, has_int_)},
      {&EscapedFirst_descriptor, "int", offsetof(EscapedFirst, int__),
       offsetof(EscapedFirst, has_int)},
      {&EscapedLast_descriptor, "int_", offsetof(EscapedLast, int_),
       offsetof(EscapedLast, has_int_)},
      {&EscapedLast_descriptor, "int", offsetof(EscapedLast, int__),
       offsetof(EscapedLast, has_int)},
      {&Hostile_descriptor, "unix", offsetof(Hostile, unix_), offsetof(Hostile, has_unix)},
      {&Hostile_descriptor, "va_start", offsetof(Hostile, va_start_),
       offsetof(Hostile, n_va_start)},
      // Named like standard types, beside the struct's own uses of them.
      {&TypeFields_descriptor, "size_t", offsetof(TypeFields, size_t_),
       offsetof(TypeFields, has_size_t)},
      {&TypeFields_descriptor, "uint64_t", offsetof(TypeFields, uint64_t_),
       offsetof(TypeFields, n_uint64_t)},
      {&TypeFields_descriptor, "ptrdiff_t", offsetof(TypeFields, uint8_t_.ptrdiff_t_),
       offsetof(TypeFields, uint8_t_case)},
      {&TypeFields_descriptor, "uint", offsetof(TypeFields, uint), 0},
      // A group's field is its name in lower case, escaped like any other.
      {&GroupNames_descriptor, "register", offsetof(GroupNames, register_), 0},
      {&GroupNames_descriptor, "errno", offsetof(GroupNames, errno_),
       offsetof(GroupNames, n_errno)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type->name) + "." + c.field);
    const quire_field_descriptor *f = field_named(*c.type, c.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, c.member);
    EXPECT_EQ(f->presence_offset, c.presence);
  }
}

TEST(GeneratedNames, ComposedConstantsAreEscapedAndKeepTheirValues) {
  EXPECT_EQ(FP_NAN_, 0);
  EXPECT_EQ(FP_SUBNORMAL_, 4);
  EXPECT_EQ(SIZE_MAX_, 0);
  EXPECT_EQ(INT32_C_, 1);
  // The C names in the descriptors follow; the .proto names stay.
  EXPECT_STREQ(FP_descriptor.values[0].name, "NAN");
  EXPECT_STREQ(FP_descriptor.values[0].c_name, "FP_NAN_");
  EXPECT_EQ(int8_t_, 0);
  EXPECT_EQ(int8_u, 1);
  EXPECT_STREQ(size_t__descriptor.name, "size_t");
  EXPECT_STREQ(time__descriptor.name, "time");
  EXPECT_STREQ(time__descriptor.c_name, "time_");
  EXPECT_EQ(quick_exit_, 0);
  EXPECT_STREQ(quick_descriptor.values[0].c_name, "quick_exit_");
  EXPECT_EQ(TypeFields_descriptor.fields[8].type_descriptor, &size_t__descriptor);

  CountLast count = CountLast_INIT;
  count.has_n_items = 1;
  count.n_items = 5;
  uint8_t out[8];
  ASSERT_EQ(CountLast_pack(&count, out), 2u);
  EXPECT_EQ(out[0], 0x10);  // field 2, the scalar n_items: not the element count of items
  EXPECT_EQ(out[1], 5);
}

}  // namespace

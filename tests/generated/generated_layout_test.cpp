// The descriptor tables protoc-gen-quire writes, checked against every invariant the runtime trusts
// without testing (field order, name order, run tables, storage rules, initialisation), over every
// message and enum reachable from the test schemas and the well-known types; then the mapping
// itself on the cases that matter: defaults of every type, proto3 strings, oneofs, keyword names,
// maps, enum aliases and services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/init.h"
#include "core/ranges.h"
#include "core/tables.h"
#include "generated_roots.h"

namespace {

using quire::detail::range_lookup;

// Walks depth-first from one message descriptor over its fields. A message-typed field recurses
// into its type, and an enum-typed field adds its enum descriptor, which is a leaf. Both sets fill
// through the pointers passed in. A type that contains itself, directly or through other types,
// still ends because a message already in the set is not visited again.
void collect(const quire_message_descriptor *d,
             std::set<const quire_message_descriptor *> *messages,
             std::set<const quire_enum_descriptor *> *enums) {
  // insert reports false for a descriptor that is already present. Returning there is what stops
  // cycles, and it keeps each message's fields from being scanned more than once.
  if (!messages->insert(d).second) return;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    if (f.type == QUIRE_TYPE_MESSAGE) {
      // type_descriptor is cast according to the field's type: a message descriptor for message
      // fields and an enum descriptor for enum fields. Fields of other types never read it here.
      collect(static_cast<const quire_message_descriptor *>(f.type_descriptor), messages, enums);
    } else if (f.type == QUIRE_TYPE_ENUM) {
      enums->insert(static_cast<const quire_enum_descriptor *>(f.type_descriptor));
    }
  }
}

// Holds every message and enum reachable from the roots the test helper lists. The sets are keyed
// by pointer, so iterating them follows descriptor addresses, not names.
struct Reachable {
  std::set<const quire_message_descriptor *> messages;
  std::set<const quire_enum_descriptor *> enums;
  Reachable() {
    for (const quire_message_descriptor *root : quire_test::all_roots()) {
      collect(root, &messages, &enums);
    }
  }
};

// A function-local static, so the walk runs only on the first call and C++ makes that first
// initialisation thread-safe. Every later test reuses the same sets.
const Reachable &reachable() {
  static const Reachable r;
  return r;
}

// Checks one run table against the sorted numbers it must describe.
void expect_runs(uint32_t range_count, const quire_int_range *ranges,
                 const std::vector<int32_t> &numbers, const std::string &what) {
  // The table has range_count + 1 entries. The last one is a sentinel whose first_index equals the
  // number count, so the last run's length is a difference like all the others. For example,
  // numbers {1, 2, 3, 10} give runs (1 at index 0) and (10 at index 3), plus a sentinel with
  // first_index 4.
  ASSERT_EQ(ranges[range_count].first_index, static_cast<int32_t>(numbers.size())) << what;
  for (uint32_t k = 0; k < range_count; ++k) {
    // A length of zero or below would mean an empty run or runs out of index order.
    const int32_t length = ranges[k + 1].first_index - ranges[k].first_index;
    EXPECT_GT(length, 0) << what << " run " << k;
    // For example, a run starting at number 1 at index 0 followed by a run at index 3 must not
    // start at number 4, because 1..4 would then be one run. The sum is done in int64 so a
    // first_number near INT32_MAX cannot overflow.
    if (k > 0) {
      // Runs are maximal: the next run does not continue the previous one.
      EXPECT_NE(static_cast<int64_t>(ranges[k - 1].first_number) +
                    (ranges[k].first_index - ranges[k - 1].first_index),
                static_cast<int64_t>(ranges[k].first_number))
          << what;
    }
  }
  // Every number must map back to its own position in the sorted list. This checks the runs and
  // range_lookup together, including numbers that fall in the middle of a run.
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(range_lookup(range_count, ranges, numbers[i]), static_cast<int32_t>(i))
        << what << " number " << numbers[i];
  }
}

// These are lower bounds, not exact counts, so they catch a walk that stops early or a roots list
// that shrinks.
TEST(GeneratedDescriptors, ReachEveryMessageOfTheSchemas) {
  // Everything, the well-known types and the plugin protocol, map entries included.
  EXPECT_GT(reachable().messages.size(), 80u);
  EXPECT_GT(reachable().enums.size(), 10u);
}

TEST(GeneratedDescriptors, FieldsNamesAndRunsKeepTheirInvariants) {
  for (const quire_message_descriptor *d : reachable().messages) {
    SCOPED_TRACE(d->name);
    EXPECT_EQ(d->magic, QUIRE_MESSAGE_DESCRIPTOR_MAGIC);
    EXPECT_NE(d->init, nullptr);
    // Numbers are collected in declaration-table order. The strict comparison below requires
    // fields sorted by number with no duplicates, which expect_runs relies on.
    std::vector<int32_t> numbers;
    for (uint32_t i = 0; i < d->field_count; ++i) {
      numbers.push_back(static_cast<int32_t>(d->fields[i].number));
      if (i > 0) {
        EXPECT_LT(d->fields[i - 1].number, d->fields[i].number);
      }
    }
    expect_runs(d->range_count, d->number_ranges, numbers, d->name);
    // field_order_by_name must be a permutation of 0..field_count-1. It must have field_count
    // distinct entries, and the largest must be below field_count; together these force each index
    // to appear exactly once.
    std::set<uint32_t> positions;
    for (uint32_t i = 0; i < d->field_count; ++i) {
      positions.insert(d->field_order_by_name[i]);
      if (i > 0) {
        // A strictly negative strcmp means the names, taken in this order, rise in byte order and
        // no two are equal.
        EXPECT_LT(std::strcmp(d->fields[d->field_order_by_name[i - 1]].name,
                              d->fields[d->field_order_by_name[i]].name),
                  0);
      }
    }
    EXPECT_EQ(positions.size(), d->field_count);
    if (d->field_count > 0) {
      EXPECT_LT(*positions.rbegin(), d->field_count);
    }
  }
}

TEST(GeneratedDescriptors, FieldsFollowTheStorageRules) {
  for (const quire_message_descriptor *d : reachable().messages) {
    for (uint32_t i = 0; i < d->field_count; ++i) {
      const quire_field_descriptor &f = d->fields[i];
      SCOPED_TRACE(std::string(d->name) + "." + f.name);
      // These bounds come before kElementSize is indexed by type. A bad type or label stops the
      // whole test instead of reading past the table.
      ASSERT_LE(f.type, 16u);
      ASSERT_LE(f.label, 3u);
      const bool repeated = f.label == QUIRE_LABEL_REPEATED;
      // A repeated field stores a pointer to its array, so its width is the pointer size. A
      // singular field's width comes from the per-type element size.
      const size_t width = repeated ? sizeof(void *) : quire::detail::kElementSize[f.type];
      EXPECT_GE(f.offset, sizeof(quire_message));
      EXPECT_LE(f.offset + width, d->instance_size);
      // Widths of 8 or more need 8-byte alignment, and smaller widths need their own width. For
      // example, a 4-byte field at offset 20 passes and one at offset 22 fails.
      EXPECT_EQ(f.offset % (width >= 8 ? 8 : width), 0u);
      const bool oneof = (f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0;
      const bool by_reference = f.type == QUIRE_TYPE_STRING || f.type == QUIRE_TYPE_MESSAGE;
      // A companion word is required for a repeated field (its count), a oneof member (its case)
      // and an optional scalar or bytes field (its has-flag). Optional strings and messages,
      // required fields and implicit fields must have none.
      if (repeated || oneof || (f.label == QUIRE_LABEL_OPTIONAL && !by_reference)) {
        EXPECT_GE(f.presence_offset, sizeof(quire_message));
        EXPECT_LT(f.presence_offset, d->instance_size);
      } else {
        EXPECT_EQ(f.presence_offset, 0u);
      }
      if (oneof) {
        EXPECT_NE(f.label, QUIRE_LABEL_REPEATED);
      }
      // Packing is allowed only on repeated fields whose type is numbered no higher than
      // QUIRE_TYPE_ENUM.
      if ((f.flags & QUIRE_FIELD_FLAG_PACKED) != 0) {
        EXPECT_TRUE(repeated);
        EXPECT_LE(f.type, static_cast<uint32_t>(QUIRE_TYPE_ENUM));
      }
      if (f.type == QUIRE_TYPE_MESSAGE) {
        EXPECT_NE(f.type_descriptor, nullptr);
      }
      if (repeated) {
        EXPECT_EQ(f.default_value, nullptr);
      }
      // Members of one oneof share both offsets; members of different oneofs share neither.
      for (uint32_t j = 0; j < d->field_count; ++j) {
        const quire_field_descriptor &g = d->fields[j];
        // Only pairs of two distinct oneof members are compared, and each pair is checked once
        // from each side. Sharing a case word must go together with sharing a value slot.
        if (j == i || !oneof || (g.flags & QUIRE_FIELD_FLAG_ONEOF) == 0) continue;
        EXPECT_EQ(f.presence_offset == g.presence_offset, f.offset == g.offset);
      }
    }
  }
}

TEST(GeneratedDescriptors, InitLeavesWhatGenericInitialisationLeaves) {
  for (const quire_message_descriptor *d : reachable().messages) {
    SCOPED_TRACE(d->name);
    // The two buffers start with different filler bytes. Any byte of a member or companion that
    // one initialiser leaves untouched therefore differs between them and fails the comparison.
    std::vector<unsigned char> generated(d->instance_size, 0xA5);
    std::vector<unsigned char> generic(d->instance_size, 0x5A);
    quire_message_init(d, generated.data());
    quire::detail::message_init_generic(*d, generic.data());
    // Padding is not part of the state; compare member by member through the descriptor.
    const auto *a = reinterpret_cast<const quire_message *>(generated.data());
    const auto *b = reinterpret_cast<const quire_message *>(generic.data());
    // The message header is compared field by field, for the same padding reason as the members.
    EXPECT_EQ(a->descriptor, b->descriptor);
    EXPECT_EQ(a->unknown_field_count, b->unknown_field_count);
    EXPECT_EQ(a->unknown_fields, b->unknown_fields);
    for (uint32_t i = 0; i < d->field_count; ++i) {
      const quire_field_descriptor &f = d->fields[i];
      const size_t width =
          f.label == QUIRE_LABEL_REPEATED ? sizeof(void *) : quire::detail::kElementSize[f.type];
      EXPECT_EQ(std::memcmp(generated.data() + f.offset, generic.data() + f.offset, width), 0)
          << f.name;
      if (f.presence_offset != 0) {
        // A repeated field's companion is a size_t count. Otherwise the companion is a 4-byte
        // has-flag or oneof case.
        const size_t companion = f.label == QUIRE_LABEL_REPEATED ? sizeof(size_t) : 4;
        EXPECT_EQ(std::memcmp(generated.data() + f.presence_offset,
                              generic.data() + f.presence_offset, companion),
                  0)
            << f.name;
      }
    }
  }
}

// Values are stored once per distinct number, while the name index has an entry for every declared
// name. With aliases, the name index is therefore the longer of the two.
TEST(GeneratedDescriptors, EnumValuesNamesAndRunsKeepTheirInvariants) {
  for (const quire_enum_descriptor *e : reachable().enums) {
    SCOPED_TRACE(e->name);
    EXPECT_EQ(e->magic, QUIRE_ENUM_DESCRIPTOR_MAGIC);
    std::vector<int32_t> numbers;
    for (uint32_t i = 0; i < e->value_count; ++i) {
      numbers.push_back(e->values[i].value);
      if (i > 0) {
        EXPECT_LT(e->values[i - 1].value, e->values[i].value);
      }
    }
    expect_runs(e->range_count, e->number_ranges, numbers, e->name);
    for (uint32_t i = 0; i < e->name_index_count; ++i) {
      // Each name must point inside the values array. The check stops the test rather than letting
      // later tests index out of range.
      ASSERT_LT(e->name_index[i].index, e->value_count);
      if (i > 0) {
        EXPECT_LT(std::strcmp(e->name_index[i - 1].name, e->name_index[i].name), 0);
      }
    }
    EXPECT_GE(e->name_index_count, e->value_count);
  }
}

TEST(GeneratedCode, DefaultsOfEveryType) {
  qt__p2__Defaults m;
  qt__p2__Defaults_init(&m);
  EXPECT_EQ(m.base.descriptor, &qt__p2__Defaults_descriptor);
  EXPECT_EQ(m.f_int32, -5);
  EXPECT_EQ(m.f_sint32, INT32_MIN);
  EXPECT_EQ(m.f_sfixed32, INT32_MAX);
  EXPECT_EQ(m.f_int64, INT64_MIN);
  EXPECT_EQ(m.f_sint64, INT64_MAX);
  EXPECT_EQ(m.f_sfixed64, -1);
  EXPECT_EQ(m.f_uint32, UINT32_MAX);
  EXPECT_EQ(m.f_fixed32, 7u);
  EXPECT_EQ(m.f_uint64, UINT64_MAX);
  EXPECT_EQ(m.f_fixed64, 1u);
  EXPECT_EQ(m.f_float, 1.5f);
  EXPECT_EQ(m.f_double, -2.25e-300);
  EXPECT_EQ(m.f_bool, 1);
  EXPECT_EQ(m.f_enum, qt__p2__Color_COLOR_BLUE);
  EXPECT_STREQ(m.f_string, "say \"hi\"?\?=\n\\ caf\xc3\xa9");
  // The default is not copied: the member points at the generated static default itself, and the
  // same holds for the bytes data below.
  EXPECT_EQ(m.f_string, qt__p2__Defaults_f_string_default);
  ASSERT_EQ(m.f_bytes.len, 4u);
  EXPECT_EQ(std::memcmp(m.f_bytes.data, "a\0b\xff", 4), 0);
  EXPECT_EQ(m.f_bytes.data, qt__p2__Defaults_f_bytes_default_data);
  EXPECT_TRUE(std::isinf(m.f_float_inf) && m.f_float_inf > 0);
  EXPECT_TRUE(std::isinf(m.f_float_neg_inf) && m.f_float_neg_inf < 0);
  EXPECT_TRUE(std::isnan(m.f_float_nan));
  EXPECT_TRUE(std::isinf(m.f_double_inf) && m.f_double_inf > 0);
  EXPECT_TRUE(std::isinf(m.f_double_neg_inf) && m.f_double_neg_inf < 0);
  EXPECT_TRUE(std::isnan(m.f_double_nan));
  // Negative zero compares equal to 0.0, so only signbit can tell it apart from positive zero.
  EXPECT_TRUE(m.f_double_neg_zero == 0.0 && std::signbit(m.f_double_neg_zero));
  // A proto2 enum without an explicit default starts at its first declared value.
  EXPECT_EQ(m.f_enum_first, qt__p2__Color_COLOR_RED);
  // An empty proto2 default points at the shared empty string, never null.
  EXPECT_EQ(m.f_string_empty, quire_empty_string);
  EXPECT_EQ(m.f_float_tiny, 1e-45f);
  EXPECT_EQ(m.f_double_max, 1.7976931348623157e308);
  // -INT64_MAX is INT64_MIN + 1, a value next to the boundary that the literal must reproduce
  // exactly.
  EXPECT_EQ(m.f_int64_min_plus, -INT64_MAX);
  // Nothing counts as present.
  EXPECT_EQ(m.has_f_int32 | m.has_f_bytes | m.has_f_enum | m.has_f_double_nan, 0);
  // Both oneof members have defaults; the higher-numbered one is left in the shared storage.
  EXPECT_EQ(m.choice_case, static_cast<uint32_t>(qt__p2__Defaults_choice_case_NOT_SET));
  // Storage holds a default even though the case is NOT_SET, so the contents of the oneof say
  // nothing about presence; only the case does.
  EXPECT_STREQ(m.choice.f_oneof_string, "oneof");

  // The static initializer is the same state.
  const qt__p2__Defaults from_macro = qt__p2__Defaults_INIT;
  // The macro yields the same values, and the pointer comparisons show it references the same
  // static defaults as the init function.
  EXPECT_EQ(from_macro.f_int64, INT64_MIN);
  EXPECT_EQ(from_macro.f_string, m.f_string);
  EXPECT_EQ(from_macro.f_bytes.data, m.f_bytes.data);
  EXPECT_EQ(from_macro.choice.f_oneof_string, m.choice.f_oneof_string);

  // The first field is the lowest-numbered one, and its default_value points at an int32.
  const quire_field_descriptor *f = &qt__p2__Defaults_descriptor.fields[0];
  EXPECT_EQ(*static_cast<const int32_t *>(f->default_value), -5);
  EXPECT_EQ(f->label, static_cast<uint32_t>(QUIRE_LABEL_OPTIONAL));
}

TEST(GeneratedCode, Proto3StringsReadEmptyWhileNullOnlyInOneofs) {
  qt__p3__Implicit implicit;
  qt__p3__Implicit_init(&implicit);
  // Unset proto3 strings read as the shared empty string, whereas an unset message is null.
  EXPECT_EQ(implicit.f_string, quire_empty_string);
  EXPECT_EQ(implicit.f_message, nullptr);
  EXPECT_EQ(implicit.f_bytes.len, 0u);

  qt__p3__Optional optional;
  qt__p3__Optional_init(&optional);
  EXPECT_EQ(optional.f_string, quire_empty_string);
  EXPECT_EQ(optional.has_f_int32, 0);

  qt__p3__Oneofs oneofs;
  qt__p3__Oneofs_init(&oneofs);
  EXPECT_EQ(oneofs.before, quire_empty_string);
  EXPECT_EQ(oneofs.value_case, 0u);
  // Unlike plain proto3 strings, a oneof string member stays null while its oneof is unset.
  EXPECT_EQ(oneofs.value.f_string, nullptr);
  // proto3 `optional` is a has-flag of its own, not a oneof.
  EXPECT_EQ(oneofs.has_after, 0);
}

TEST(GeneratedCode, LabelsAndPresenceByKindOfField) {
  struct Row {
    const quire_message_descriptor *message;
    uint32_t number;
    uint32_t label;
    uint32_t presence_offset;
    uint32_t flags;
  };
  // Each row names a field by number with its expected label, presence offset (0 for none) and
  // flags. An OPTIONAL row with offset 0 is, by the storage rules, a string or message field.
  const Row rows[] = {
      {&qt__p2__Required_descriptor, 1, QUIRE_LABEL_REQUIRED, 0, 0},
      {&qt__p2__Optional_descriptor, 1, QUIRE_LABEL_OPTIONAL,
       offsetof(qt__p2__Optional, has_f_int32), 0},
      {&qt__p2__Optional_descriptor, 15, QUIRE_LABEL_OPTIONAL, 0, 0},
      {&qt__p2__Optional_descriptor, 16, QUIRE_LABEL_OPTIONAL,
       offsetof(qt__p2__Optional, has_f_bytes), 0},
      {&qt__p2__Optional_descriptor, 17, QUIRE_LABEL_OPTIONAL, 0, 0},
      {&qt__p2__Repeated_descriptor, 1, QUIRE_LABEL_REPEATED, offsetof(qt__p2__Repeated, n_f_int32),
       0},
      {&qt__p2__Packed_descriptor, 14, QUIRE_LABEL_REPEATED, offsetof(qt__p2__Packed, n_f_enum),
       QUIRE_FIELD_FLAG_PACKED},
      {&qt__p3__Implicit_descriptor, 1, QUIRE_LABEL_IMPLICIT, 0, 0},
      {&qt__p3__Implicit_descriptor, 17, QUIRE_LABEL_OPTIONAL, 0, 0},
      {&qt__p3__Optional_descriptor, 13, QUIRE_LABEL_OPTIONAL,
       offsetof(qt__p3__Optional, has_f_bool), 0},
      {&qt__p3__Repeated_descriptor, 12, QUIRE_LABEL_REPEATED,
       offsetof(qt__p3__Repeated, n_f_double), QUIRE_FIELD_FLAG_PACKED},
      {&qt__p3__Repeated_descriptor, 15, QUIRE_LABEL_REPEATED,
       offsetof(qt__p3__Repeated, n_f_string), 0},
      {&qt__p3__Unpacked_descriptor, 12, QUIRE_LABEL_REPEATED,
       offsetof(qt__p3__Unpacked, n_f_double), 0},
      {&qt__p3__Oneofs_descriptor, 16, QUIRE_LABEL_OPTIONAL, offsetof(qt__p3__Oneofs, value_case),
       QUIRE_FIELD_FLAG_ONEOF},
      {&qt__p3__Oneofs_descriptor, 19, QUIRE_LABEL_OPTIONAL, offsetof(qt__p3__Oneofs, has_after),
       0},
      {&qt__p2__Numbers_descriptor, 536870911, QUIRE_LABEL_REPEATED,
       offsetof(qt__p2__Numbers, n_n536870911), 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.message->name) + " " + std::to_string(row.number));
    // The lookup goes by number rather than table position, so rows do not depend on field order.
    // The ASSERT keeps a not-found result from indexing the fields array.
    const int32_t p = range_lookup(row.message->range_count, row.message->number_ranges,
                                   static_cast<int32_t>(row.number));
    ASSERT_GE(p, 0);
    const quire_field_descriptor &f = row.message->fields[p];
    EXPECT_EQ(f.number, row.number);
    EXPECT_EQ(f.label, row.label);
    EXPECT_EQ(f.presence_offset, row.presence_offset);
    EXPECT_EQ(f.flags, row.flags);
  }
}

TEST(GeneratedCode, OneofMembersShareStorageAndCaseConstantsAreNumbers) {
  EXPECT_EQ(qt__p2__Oneofs_value_case_f_int32, 2);
  EXPECT_EQ(qt__p2__Oneofs_value_case_f_message, 18);
  EXPECT_EQ(qt__p2__Oneofs_second_case_s_self, 21);
  const quire_message_descriptor &d = qt__p2__Oneofs_descriptor;
  // Every number from 2 to 18 is treated as a member of the value oneof. The lookup result is used
  // without a not-found check.
  for (uint32_t number = 2; number <= 18; ++number) {
    const quire_field_descriptor &f =
        d.fields[range_lookup(d.range_count, d.number_ranges, static_cast<int32_t>(number))];
    EXPECT_EQ(f.offset, offsetof(qt__p2__Oneofs, value));
    EXPECT_EQ(f.presence_offset, offsetof(qt__p2__Oneofs, value_case));
  }
}

TEST(GeneratedCode, KeywordAndCompanionNamesAreEscapedAndUnique) {
  qt__p2__Keywords k;
  qt__p2__Keywords_init(&k);
  // Each access below is a member the generator had to rename.
  k.int_ = 1;
  k.class_ = nullptr;
  k.n_for = 0;
  // base is taken by the message header member, so the field becomes base_.
  k.base_ = 2;
  k.has_has_while = 1;  // the has-flag of the field has_while
  k.has_while = 1;      // the field has_while itself
  k.has_while_ = 1;     // the has-flag of the field while (its natural name was taken)
  k.while_ = 1;
  k.n_n_new = 0;
  k.n_new_ = 0;
  k.union_case = qt__p2__Keywords_union_case_auto;
  k.union_.auto_ = nullptr;
  // NULL and INFINITY are standard C macros, so these members are escaped the same way.
  k.NULL_ = 4;
  k.INFINITY_ = 5.0;
  const quire_message_descriptor &d = qt__p2__Keywords_descriptor;
  // Descriptors keep the .proto names.
  EXPECT_STREQ(d.fields[0].name, "int");
  EXPECT_EQ(d.fields[0].offset, offsetof(qt__p2__Keywords, int_));
  EXPECT_STREQ(d.fields[5].name, "while");
  // The has-flag of the field while is the renamed has_while_, which shows that the descriptor
  // points at the escaped companion.
  EXPECT_EQ(d.fields[5].presence_offset, offsetof(qt__p2__Keywords, has_while_));
}

TEST(GeneratedCode, MapsAreRepeatedEntriesWithKeyOneAndValueTwo) {
  const quire_message_descriptor &d = qt__p3__Maps_descriptor;
  // The first field is the lowest-numbered one, and its entry type is named below.
  const quire_field_descriptor &f = d.fields[0];
  EXPECT_EQ(f.label, static_cast<uint32_t>(QUIRE_LABEL_REPEATED));
  EXPECT_EQ(f.type, static_cast<uint32_t>(QUIRE_TYPE_MESSAGE));
  const auto *entry = static_cast<const quire_message_descriptor *>(f.type_descriptor);
  EXPECT_STREQ(entry->name, "qt.p3.Maps.StringToStringEntry");
  ASSERT_EQ(entry->field_count, 2u);
  EXPECT_EQ(entry->fields[0].number, 1u);
  EXPECT_STREQ(entry->fields[0].name, "key");
  EXPECT_EQ(entry->fields[1].number, 2u);
  // Key and value other than a message carry no flag: they are always written, and a missing one
  // takes its default, which is never null.
  for (size_t i = 0; i < d.field_count; ++i) {
    const auto *e = static_cast<const quire_message_descriptor *>(d.fields[i].type_descriptor);
    for (size_t j = 0; j < e->field_count; ++j) {
      SCOPED_TRACE(std::string(e->name) + "." + e->fields[j].name);
      EXPECT_EQ(e->fields[j].presence_offset, 0u);
      if (e->fields[j].type == QUIRE_TYPE_MESSAGE) {
        EXPECT_EQ(e->fields[j].label, static_cast<uint32_t>(QUIRE_LABEL_OPTIONAL));
      } else {
        // A scalar key or value is REQUIRED, so it is always written, zero included.
        EXPECT_EQ(e->fields[j].label, static_cast<uint32_t>(QUIRE_LABEL_REQUIRED));
        EXPECT_NE(e->fields[j].default_value, nullptr);
      }
    }
  }
}

TEST(GeneratedCode, EnumAliasesShareOneValueAndNegativesAreFound) {
  const quire_enum_descriptor &d = qt__p3__Mood_descriptor;
  EXPECT_EQ(d.value_count, 6u);       // distinct numbers
  EXPECT_EQ(d.name_index_count, 8u);  // every declared name
  const auto value_named = [&](const char *name) -> const quire_enum_value * {
    for (uint32_t i = 0; i < d.name_index_count; ++i) {
      if (std::strcmp(d.name_index[i].name, name) == 0) return &d.values[d.name_index[i].index];
    }
    return nullptr;
  };
  ASSERT_NE(value_named("MOOD_GLAD"), nullptr);
  EXPECT_EQ(value_named("MOOD_GLAD"), value_named("MOOD_HAPPY"));
  EXPECT_STREQ(value_named("MOOD_GLAD")->name, "MOOD_HAPPY");  // the first declared name
  EXPECT_EQ(value_named("MOOD_SERENE")->value, 2);
  // The negative number -100 is found through the runs like any other number.
  EXPECT_EQ(d.values[range_lookup(d.range_count, d.number_ranges, -100)].value, -100);
  // -2 is not declared, so the lookup must return kNotFound rather than a neighbouring index.
  EXPECT_EQ(range_lookup(d.range_count, d.number_ranges, -2), quire::detail::kNotFound);
  EXPECT_EQ(qt__p3__Mood_MOOD_GLAD, qt__p3__Mood_MOOD_HAPPY);
  EXPECT_EQ(qt__p2__Color_COLOR_TINY, INT32_MIN);
  EXPECT_EQ(qt__p2__Color_COLOR_HUGE, INT32_MAX);
  // Declaring INT32_MIN and INT32_MAX must not widen the enum past 4 bytes.
  EXPECT_EQ(sizeof(qt__p2__Color), 4u);
}

// Records the arguments of the last handler call. count rises by one on each call, so double or
// missing dispatch shows up.
struct Call {
  quire_service *service = nullptr;
  const void *input = nullptr;
  void *argument = nullptr;
  void *context = nullptr;
  int count = 0;
};
// Global, because the handler is a plain function pointer and cannot capture state.
Call last_pong;

void pong_handler(quire_service *service, const void *input, void *argument, void *context) {
  // The new value is built from the old count before it is assigned, so each call adds exactly
  // one.
  last_pong = {service, input, argument, context, last_pong.count + 1};
}

TEST(GeneratedCode, ServiceObjectsHaveOneSlotPerMethodInDeclarationOrder) {
  const quire_service_descriptor &d = qt__p2__Echo_descriptor;
  ASSERT_EQ(d.method_count, 3u);
  EXPECT_STREQ(d.methods[0].name, "Ping");
  EXPECT_EQ(d.methods[0].input, &qt__p2__Required_descriptor);
  EXPECT_EQ(d.methods[0].output, &qt__p2__Optional_descriptor);
  EXPECT_STREQ(d.methods[d.method_order_by_name[0]].name, "Ping");
  EXPECT_STREQ(d.methods[d.method_order_by_name[2]].name, "Stream");
  EXPECT_EQ(qt__p2__Nothing_descriptor.method_count, 0u);

  // The layout is the service header, then one handler slot per method in declaration order, with
  // no padding between them.
  EXPECT_EQ(offsetof(qt__p2__Echo, Ping), sizeof(quire_service));
  EXPECT_EQ(offsetof(qt__p2__Echo, Pong), sizeof(quire_service) + sizeof(quire_service_handler));
  EXPECT_EQ(sizeof(qt__p2__Echo), sizeof(quire_service) + 3 * sizeof(quire_service_handler));

  qt__p2__Echo echo;
  // Initialising with a null handler argument leaves every method slot null, as the Ping check
  // shows.
  qt__p2__Echo_init(&echo, nullptr);
  EXPECT_EQ(echo.base.descriptor, &d);
  EXPECT_EQ(echo.Ping, nullptr);
  echo.Pong = pong_handler;
  qt__p2__Optional input = qt__p2__Optional_INIT;
  int argument = 0;
  int context = 0;
  // The generated wrapper calls through the Pong slot and passes the base pointer, not the wrapper
  // object.
  qt__p2__Echo_Pong(&echo, &input, &argument, &context);
  EXPECT_EQ(last_pong.count, 1);
  EXPECT_EQ(last_pong.service, &echo.base);
  EXPECT_EQ(last_pong.input, &input);
  EXPECT_EQ(last_pong.argument, &argument);
  EXPECT_EQ(last_pong.context, &context);
}

}  // namespace

namespace {

// The generated forms that say why: the same decode and check, with the status.
TEST(GeneratedCode, UnpackExAndCheckExReportTheFieldPath) {
  // f_message (17) of qt.p2.Repeated, two points; the second point's varint is cut off.
  const uint8_t input[] = {0x8A, 0x01, 0x02, 0x08, 0x01, 0x8A, 0x01, 0x01, 0x08};
  quire_status status;
  // Unpacking fails as a whole and returns null. The status carries the code, the byte offset and
  // a message that names the path down to the repeated element and its subfield.
  EXPECT_EQ(qt__p2__Repeated_unpack_ex(nullptr, sizeof input, input, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_TRUNCATED);
  EXPECT_EQ(status.offset, 8u);
  EXPECT_STREQ(status.message, "truncated varint in field f_message[1].x at offset 8");

  // The first five bytes hold only the first point, so unpacking just them succeeds.
  qt__p2__Repeated *ok = qt__p2__Repeated_unpack_ex(nullptr, 5, input, nullptr, &status);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(status.code, QUIRE_OK);
  EXPECT_EQ(qt__p2__Repeated_check_ex(ok, &status), 1);
  // check_ex must catch a nonzero count whose array pointer is still null.
  ok->n_f_string = 2;  // a count without its array
  EXPECT_EQ(qt__p2__Repeated_check_ex(ok, &status), 0);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_MESSAGE);
  EXPECT_STREQ(status.message, "f_string: element count above 0 with a null array");
  // The count is reset before freeing so the free routine never sees a count of 2 with no array
  // behind it.
  ok->n_f_string = 0;
  qt__p2__Repeated_free_unpacked(ok, nullptr);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Two occurrences of a singular message field: the later message survives and takes from the
// earlier one what it does not hold itself. Rich's field child (17, tag 8A 01) is the field under
// test; its payloads use a (1), b (2, sint64), c (3, repeated), s (4), the oneof x/y/z/m (5-8),
// ob (15, optional bytes with a has-flag), u64 (16, implicit), child (17) and req (30).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "decode_support.h"
#include "rich_messages.h"

namespace {

using quire::testing::CountingAllocator;
using quire::testing::decode;
using quire::testing::hex;
using quire::testing::Req;
using quire::testing::Rich;
using quire::testing::RichTypes;

// The top message holding child occurrences with these payloads.
std::vector<uint8_t> children(std::initializer_list<const char *> payloads) {
  std::vector<uint8_t> bytes;
  for (const char *payload : payloads) {
    const std::vector<uint8_t> inner = hex(payload);
    bytes.push_back(0x8A);
    bytes.push_back(0x01);
    bytes.push_back(static_cast<uint8_t>(inner.size()));
    bytes.insert(bytes.end(), inner.begin(), inner.end());
  }
  return bytes;
}

struct Merged {
  CountingAllocator allocator;
  Rich *top = nullptr;
  explicit Merged(std::initializer_list<const char *> payloads) {
    top = decode<Rich>(RichTypes::rich, allocator, children(payloads));
  }
  ~Merged() {
    if (top != nullptr) quire_message_free_unpacked(&top->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
  const Rich &child() const { return *top->child; }
};

TEST(Merge, ScalarsWithHasFlags) {
  {
    Merged m({"08 01", "10 02"});
    ASSERT_NE(m.top, nullptr);
    EXPECT_EQ(m.child().a, 1);
    EXPECT_EQ(m.child().has_a, 1);
    EXPECT_EQ(m.child().b, 1);
    EXPECT_EQ(m.child().has_b, 1);
    // Struct, two children; the first child is released by the merge.
    EXPECT_EQ(m.allocator.allocations(), 3u);
    EXPECT_EQ(m.allocator.frees(), 1u);
  }
  {
    Merged m({"08 01", "08 05"});
    ASSERT_NE(m.top, nullptr);
    EXPECT_EQ(m.child().a, 5);
  }
}

TEST(Merge, ImplicitScalarMovesOnlyWhenTheLatterDidNotReadIt) {
  struct Row {
    const char *first;
    const char *second;
    uint64_t u64;
  };
  const Row rows[] = {
      {"80 01 05", "80 01 00", 0},  // the last value on the wire wins, an explicit 0 too
      {"80 01 05", "", 5},         {"80 01 05", "08 01", 5},
      {"80 01 05", "80 01 07", 7}, {"80 01 00", "", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    Merged m({row.first, row.second});
    ASSERT_NE(m.top, nullptr);
    EXPECT_EQ(m.child().u64, row.u64);
  }
  Merged negative({"51 00 00 00 00 00 00 F8 3F", "51 00 00 00 00 00 00 00 80"});
  ASSERT_NE(negative.top, nullptr);
  EXPECT_TRUE(negative.child().d == 0.0 && std::signbit(negative.child().d));
  Merged positive({"51 00 00 00 00 00 00 F8 3F", "51 00 00 00 00 00 00 00 00"});
  ASSERT_NE(positive.top, nullptr);
  EXPECT_TRUE(positive.child().d == 0.0 && !std::signbit(positive.child().d));
}

// Merging two occurrences gives what decoding the earlier's input and then the latter's into one
// message gives: what the latter read stands, even a value that looks like the one it would hold
// unread (an implicit zero, a required field's default); what it did not read, the earlier gave
// it. At every depth: Rich.child (17, 8A 01) nests, Rich.req (30, F2 01) is a Req whose score (4,
// tag 21) is required with default 2.5. Expected is the top message packed again.
TEST(Merge, NothingTheEarlierOccurrenceReadIsLost) {
  struct Row {
    const char *what;
    const char *input;
    const char *packed;
  };
  // Req {id 1, name "a", score 1.0}, and Req {id 2, name "b"} without score.
  const std::string with_score = "F2 01 0E 08 01 12 01 61 21 00 00 00 00 00 00 F0 3F";
  const std::string without_score = "F2 01 05 08 02 12 01 62";
  const std::string merged_req = "F2 01 0E 08 02 12 01 62 21 00 00 00 00 00 00 F0 3F";
  const std::string rows_input[] = {
      with_score + " " + without_score,
      "8A 01 11 " + with_score + " 8A 01 08 " + without_score,
      "8A 01 14 8A 01 11 " + with_score + " 8A 01 0B 8A 01 08 " + without_score,
  };
  const std::string rows_packed[] = {
      merged_req,
      "8A 01 11 " + merged_req,
      "8A 01 14 8A 01 11 " + merged_req,
  };
  const Row rows[] = {
      {"required default, top", rows_input[0].c_str(), rows_packed[0].c_str()},
      {"required default, depth 1", rows_input[1].c_str(), rows_packed[1].c_str()},
      {"required default, depth 2", rows_input[2].c_str(), rows_packed[2].c_str()},
      {"required default read explicitly stands",
       "F2 01 0E 08 01 12 01 61 21 00 00 00 00 00 00 F0 3F"
       " F2 01 0E 08 02 12 01 62 21 00 00 00 00 00 00 04 40",
       "F2 01 0E 08 02 12 01 62 21 00 00 00 00 00 00 04 40"},
      {"implicit uint64 zero", "8A 01 03 80 01 05 8A 01 03 80 01 00", "8A 01 00"},
      {"implicit double +0.0",
       "8A 01 09 51 00 00 00 00 00 00 F8 3F 8A 01 09 51 00 00 00 00 00 00 00 00", "8A 01 00"},
      {"implicit bytes emptied", "8A 01 05 CA 01 02 01 02 8A 01 03 CA 01 00", "8A 01 00"},
      {"implicit text emptied", "8A 01 04 C2 01 01 61 8A 01 03 C2 01 00", "8A 01 00"},
      {"implicit zero, depth 2", "8A 01 06 8A 01 03 80 01 05 8A 01 06 8A 01 03 80 01 00",
       "8A 01 03 8A 01 00"},
      {"implicit zero in the second of three", "8A 01 03 80 01 05 8A 01 03 80 01 00 8A 01 02 08 01",
       "8A 01 02 08 01"},
      {"implicit unread keeps the earlier value", "8A 01 03 80 01 05 8A 01 02 08 01",
       "8A 01 05 08 01 80 01 05"},
      {"oneof switched away and back in the latter",
       "8A 01 04 42 02 08 01 8A 01 06 28 05 42 02 10 02", "8A 01 04 42 02 10 02"},
      {"oneof switched in a middle occurrence",
       "8A 01 04 42 02 08 01 8A 01 02 28 05 8A 01 04 42 02 10 02", "8A 01 04 42 02 10 02"},
      {"oneof member twice in the latter", "8A 01 04 42 02 08 01 8A 01 08 42 02 10 02 42 02 10 03",
       "8A 01 06 42 04 08 01 10 03"},
      // In the second of children (18, 92 01), flag (58 01) is stored during the scan where the
      // first child's level had its child occurrence: only that occurrence's bytes tell e (19).
      {"a scalar stored during the scan between occurrences",
       "92 01 0A 58 01 58 01 8A 01 03 98 01 00"
       " 92 01 12 8A 01 03 98 01 05 8A 01 02 58 01 58 01 8A 01 02 58 01",
       "92 01 05 58 01 8A 01 00 92 01 0A 58 01 8A 01 05 58 01 98 01 05"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    CountingAllocator allocator;
    quire_message *message = quire::testing::unpack(RichTypes::rich, allocator, hex(row.input));
    ASSERT_NE(message, nullptr);
    std::vector<uint8_t> out(quire_message_get_packed_size(message));
    EXPECT_EQ(quire_message_pack(message, out.data()), out.size());
    EXPECT_EQ(out, hex(row.packed));
    quire_message_free_unpacked(message, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Merge, RepeatedArraysJoinEarlierFirst) {
  {
    Merged m({"18 01 18 02", "18 03"});
    ASSERT_NE(m.top, nullptr);
    ASSERT_EQ(m.child().n_c, 3u);
    EXPECT_EQ(std::vector<int32_t>(m.child().c, m.child().c + 3), (std::vector<int32_t>{1, 2, 3}));
    // Struct, child 1 and its array, child 2 and its array, the joined array.
    EXPECT_EQ(m.allocator.sizes().size(), 6u);
    EXPECT_EQ(m.allocator.sizes().back(), 3 * sizeof(int32_t));
  }
  {
    Merged m({"18 01 18 02", "08 05"});
    ASSERT_NE(m.top, nullptr);
    ASSERT_EQ(m.child().n_c, 2u);
    EXPECT_EQ(m.child().c[1], 2);
    EXPECT_EQ(m.allocator.allocations(), 4u) << "the array changes owner without a copy";
  }
  {
    // An empty later occurrence changes nothing and is not even decoded.
    Merged m({"18 01 18 02", ""});
    ASSERT_NE(m.top, nullptr);
    ASSERT_EQ(m.child().n_c, 2u);
    EXPECT_EQ(m.allocator.allocations(), 3u);
  }
  {
    // Elements that own blocks change owner with the arrays.
    const std::vector<uint8_t> bytes = hex("8A 01 03 6A 01 61 8A 01 03 6A 01 62");
    CountingAllocator allocator;
    Rich *top = decode<Rich>(RichTypes::rich, allocator, bytes);
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->child->n_rs, 2u);
    EXPECT_STREQ(top->child->rs[0], "a");
    EXPECT_STREQ(top->child->rs[1], "b");
    quire_message_free_unpacked(&top->base, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Merge, TextsMoveByReference) {
  {
    Merged m({"22 02 61 62", "08 01"});
    ASSERT_NE(m.top, nullptr);
    EXPECT_STREQ(m.child().s, "ab");
    EXPECT_EQ(m.child().a, 1);
    EXPECT_EQ(m.allocator.allocations(), 4u) << "the text is not copied";
  }
  {
    Merged m({"22 02 61 62", "22 01 63"});
    ASSERT_NE(m.top, nullptr);
    EXPECT_STREQ(m.child().s, "c");
  }
  {
    // A later explicit empty text stands: it is an allocated value, not the default.
    Merged m({"22 02 61 62", "22 00"});
    ASSERT_NE(m.top, nullptr);
    EXPECT_STREQ(m.child().s, "");
  }
}

TEST(Merge, OptionalBytesFollowTheirHasFlag) {
  struct Row {
    const char *first;
    const char *second;
    const char *expected;
  };
  const Row rows[] = {
      {"7A 02 01 02", "", "01 02"},
      {"7A 02 01 02", "7A 01 03", "03"},
      // An empty value is present though it holds no block: it survives a merge...
      {"7A 00", "", ""},
      // ...and a later empty value replaces an earlier one.
      {"7A 02 01 02", "7A 00", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    Merged m({row.first, row.second});
    ASSERT_NE(m.top, nullptr);
    EXPECT_EQ(m.child().has_ob, 1);
    const std::vector<uint8_t> expected = hex(row.expected);
    ASSERT_EQ(m.child().ob.len, expected.size());
    if (!expected.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(m.child().ob.data, m.child().ob.data + expected.size()),
                expected);
    }
  }
  Merged untouched({"", ""});
  ASSERT_NE(untouched.top, nullptr);
  EXPECT_EQ(untouched.child().has_ob, 0);
  EXPECT_EQ(untouched.child().ob.data, RichTypes::default_dflt.data) << "the default stays";
}

TEST(Merge, OneofMovesWithItsCaseWord) {
  struct Row {
    const char *first;
    const char *second;
    uint32_t selected;
  };
  const Row rows[] = {
      {"28 07", "08 01", 5},
      {"28 07", "32 01 61", 6},
      {"", "", 0},
      {"32 01 61", "", 6},
      {"3A 02 01 02", "", 7},
      {"3A 00", "", 7},  // an empty bytes member is still the selected one
      {"42 02 08 01", "", 8},
      {"42 02 08 01", "42 02 10 02", 8},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + row.second);
    Merged m({row.first, row.second});
    ASSERT_NE(m.top, nullptr);
    EXPECT_EQ(m.child().choice_case, row.selected);
  }
  Merged x({"28 07", "08 01"});
  EXPECT_EQ(x.child().choice.x, 7);
  EXPECT_EQ(x.child().a, 1);
  Merged y({"32 01 61", ""});
  EXPECT_STREQ(y.child().choice.y, "a");
  Merged message({"42 02 08 01", "42 02 10 02"});
  EXPECT_EQ(message.child().choice.m->a, 1) << "the same message member in both merges";
  EXPECT_EQ(message.child().choice.m->b, 1);
}

TEST(Merge, NestedMessagesMergeRecursively) {
  Merged m({"8A 01 04 08 01 18 01", "8A 01 04 10 02 18 02"});
  ASSERT_NE(m.top, nullptr);
  const Rich &grandchild = *m.child().child;
  EXPECT_EQ(grandchild.a, 1);
  EXPECT_EQ(grandchild.b, 1);
  ASSERT_EQ(grandchild.n_c, 2u);
  EXPECT_EQ(grandchild.c[0], 1);
  EXPECT_EQ(grandchild.c[1], 2);

  Merged moved({"8A 01 02 08 03", ""});
  ASSERT_NE(moved.top, nullptr);
  ASSERT_NE(moved.child().child, nullptr);
  EXPECT_EQ(moved.child().child->a, 3);
}

TEST(Merge, RequiredFieldsTheLatterReadStand) {
  // req (30, tag F2 01) occurs twice at the top: the Req messages merge, and the required fields
  // both carry keep the latter values; next (optional) moves.
  CountingAllocator allocator;
  Rich *top =
      decode<Rich>(RichTypes::rich, allocator,
                   hex("F2 01 0C 08 01 12 01 61 1A 05 08 09 12 01 7A F2 01 06 08 02 12 02 62 63"));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->req->id, 2);
  EXPECT_STREQ(top->req->name, "bc");
  ASSERT_NE(top->req->next, nullptr);
  EXPECT_EQ(top->req->next->id, 9);
  quire_message_free_unpacked(&top->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Merge, UnknownFieldsOfEveryOccurrenceAreKeptEarlierFirst) {
  for (const char *first : {"F8 07 01", ""}) {
    Merged m({first, "F8 07 02 F8 07 03"});
    ASSERT_NE(m.top, nullptr);
    const size_t earlier = first[0] != '\0' ? 1 : 0;
    ASSERT_EQ(m.child().base.unknown_field_count, 2u + earlier);
    if (earlier != 0) {
      EXPECT_EQ(m.child().base.unknown_fields[0].data[0], 1);
    }
    EXPECT_EQ(m.child().base.unknown_fields[earlier].data[0], 2);
    EXPECT_EQ(m.child().base.unknown_fields[earlier + 1].data[0], 3);
  }
  Merged only_earlier({"F8 07 01", "08 01"});
  ASSERT_NE(only_earlier.top, nullptr);
  ASSERT_EQ(only_earlier.child().base.unknown_field_count, 1u);
  EXPECT_EQ(only_earlier.child().base.unknown_fields[0].data[0], 1);
}

// A message field that is required, or a member of a oneof, merges its occurrences like an
// optional one. Holder.must (1) is a required Rich; Outer.holder (1) an optional Holder.
struct Holder {
  quire_message base;
  Rich *must;
};
struct Outer {
  quire_message base;
  Holder *holder;
};
const quire_int_range kOneRange[2] = {{1, 0}, {0, 1}};
extern const quire_message_descriptor kHolder;
const quire_field_descriptor kHolderField =
    quire::testing::make_field("must", 1, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_MESSAGE,
                               offsetof(Holder, must), 0, 0, &RichTypes::rich);
const quire_field_descriptor kOuterField = quire::testing::make_field(
    "holder", 1, QUIRE_LABEL_OPTIONAL, QUIRE_TYPE_MESSAGE, offsetof(Outer, holder), 0, 0, &kHolder);
const quire_message_descriptor kHolder = {QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
                                          "t.Holder",
                                          "Holder",
                                          "Holder",
                                          "t",
                                          sizeof(Holder),
                                          1,
                                          &kHolderField,
                                          nullptr,
                                          1,
                                          kOneRange,
                                          nullptr,
                                          nullptr};
const quire_message_descriptor kOuter = {QUIRE_MESSAGE_DESCRIPTOR_MAGIC,
                                         "t.Outer",
                                         "Outer",
                                         "Outer",
                                         "t",
                                         sizeof(Outer),
                                         1,
                                         &kOuterField,
                                         nullptr,
                                         1,
                                         kOneRange,
                                         nullptr,
                                         nullptr};

TEST(Merge, EverySingularMessageFieldMergesItsOccurrences) {
  struct Row {
    const char *what;
    const quire_message_descriptor &type;
    const char *input;
    const char *packed;
  };
  const Row rows[] = {
      {"oneof member twice", RichTypes::rich, "42 02 08 01 42 02 10 02", "42 04 08 01 10 02"},
      {"another member between", RichTypes::rich, "42 02 08 01 28 05 42 02 10 02", "42 02 10 02"},
      {"another member between, then twice", RichTypes::rich,
       "42 02 08 01 28 05 42 02 10 02 42 02 08 03", "42 04 08 03 10 02"},
      {"another member last", RichTypes::rich, "42 02 08 01 42 02 10 02 28 05", "28 05"},
      {"oneof member in merged children", RichTypes::rich,
       "8A 01 04 42 02 08 01 8A 01 04 42 02 10 02", "8A 01 06 42 04 08 01 10 02"},
      {"oneof member keeps unknown fields", RichTypes::rich, "42 03 F8 07 01 42 03 F8 07 02",
       "42 06 F8 07 01 F8 07 02"},
      {"two fields repeat, interleaved", RichTypes::rich,
       "8A 01 02 08 01 42 02 08 05 8A 01 02 10 02 42 02 10 04 8A 01 02 08 07",
       "42 04 08 05 10 04 8A 01 04 08 07 10 02"},
      {"required message twice", kHolder, "0A 02 08 01 0A 02 10 02", "0A 04 08 01 10 02"},
      {"required message in merged parents", kOuter, "0A 04 0A 02 08 01 0A 04 0A 02 10 02",
       "0A 06 0A 04 08 01 10 02"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    CountingAllocator allocator;
    quire_message *message = quire::testing::unpack(row.type, allocator, hex(row.input));
    ASSERT_NE(message, nullptr);
    std::vector<uint8_t> out(quire_message_get_packed_size(message));
    EXPECT_EQ(quire_message_pack(message, out.data()), out.size());
    EXPECT_EQ(out, hex(row.packed));
    quire_message_free_unpacked(message, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// A oneof message member's occurrences that another member replaced are not merged, yet they are
// input like any other: a broken one fails the decode.
TEST(Merge, ReplacedOneofOccurrencesAreStillChecked) {
  struct Row {
    const char *what;
    const char *input;
    quire_error code;
  };
  const Row rows[] = {
      {"field 0 in an occurrence, another member last", "42 02 08 01 42 01 00 28 05",
       QUIRE_ERROR_MALFORMED},
      {"field 0 in an earlier run", "42 02 08 01 42 01 00 28 05 42 02 10 02",
       QUIRE_ERROR_MALFORMED},
      {"truncated value in an occurrence, another member last", "42 02 08 01 42 01 08 28 05",
       QUIRE_ERROR_TRUNCATED},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    CountingAllocator allocator;
    const std::vector<uint8_t> input = hex(row.input);
    quire_status status{};
    EXPECT_EQ(quire_message_unpack_ex(&RichTypes::rich, allocator.get(), input.size(), input.data(),
                                      nullptr, &status),
              nullptr);
    EXPECT_EQ(status.code, row.code) << status.message;
    EXPECT_EQ(status.offset, 6u) << status.message;  // inside the replaced occurrence
    EXPECT_TRUE(allocator.balanced());
  }
}

TEST(Merge, EmptyPayloads) {
  Merged m({""});
  ASSERT_NE(m.top, nullptr);
  EXPECT_EQ(m.child().has_a, 0);
  EXPECT_EQ(m.child().sd, RichTypes::default_hello);

  CountingAllocator allocator;
  EXPECT_EQ(quire::testing::unpack(RichTypes::rich, allocator, hex("F2 01 00")), nullptr)
      << "an empty Req lacks its required fields";
  EXPECT_TRUE(allocator.balanced());
}

// Many occurrences are merged in input order, whatever order the decoder combines them in: the
// odd count leaves occurrences pending at the end, and a nested child occurs twice.
TEST(Merge, ManyOccurrencesMergeInInputOrder) {
  Merged m({"18 00 08 0A", "18 01 8A 01 02 18 62", "18 02 28 07", "18 03 22 01 61", "18 04 08 0E",
            "18 05 22 01 62", "18 06 8A 01 02 18 63"});
  ASSERT_NE(m.top, nullptr);
  const Rich &child = m.child();
  ASSERT_EQ(child.n_c, 7u);
  for (int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(child.c[i], i);
  EXPECT_EQ(child.a, 14);
  EXPECT_STREQ(child.s, "b");
  EXPECT_EQ(child.choice_case, 5u);
  EXPECT_EQ(child.choice.x, 7);
  ASSERT_NE(child.child, nullptr);
  ASSERT_EQ(child.child->n_c, 2u);
  EXPECT_EQ(child.child->c[0], 98);
  EXPECT_EQ(child.child->c[1], 99);
}

// Regression: each merge used to copy every element gathered so far, so n occurrences of a
// singular message holding one element each allocated and copied O(n^2) bytes (1 MiB of input:
// 137 GB copied, seconds of work). The elements are now copied O(log n) times.
TEST(Merge, ManyOccurrencesCostNearLinearWork) {
  constexpr size_t kOccurrences = 1 << 16;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < kOccurrences; ++i)
    bytes.insert(bytes.end(), {0x8A, 0x01, 0x02, 0x18, 0x01});
  CountingAllocator allocator;
  Rich *top = quire::testing::decode<Rich>(RichTypes::rich, allocator, bytes);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->child->n_c, kOccurrences);
  // log2(65536) = 16 copies of each 4-byte element, the structs and the scan entries.
  EXPECT_LT(allocator.total_bytes(), 200 * bytes.size());
  quire_message_free_unpacked(&top->base, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

TEST(Merge, JoinedArrayAllocationFailureReleasesEverything) {
  const std::vector<uint8_t> bytes = children({"18 01 6A 01 61", "18 02 6A 01 62"});
  CountingAllocator probe;
  Rich *top = decode<Rich>(RichTypes::rich, probe, bytes);
  ASSERT_NE(top, nullptr);
  quire_message_free_unpacked(&top->base, probe.get());
  // The two joined arrays are the last two allocations of a successful decode.
  const size_t calls = probe.calls();
  for (size_t k : {calls - 1, calls}) {
    SCOPED_TRACE(k);
    CountingAllocator allocator;
    allocator.fail_at(k);
    EXPECT_EQ(quire::testing::unpack(RichTypes::rich, allocator, bytes), nullptr);
    EXPECT_TRUE(allocator.balanced());
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Groups on the decode side, row by row against libprotobuf: what each accepts, the values it
// reads, the bytes it writes back (unknown groups raw, through their end tag), and for what quire
// refuses, the status. Then the nesting limit as it counts groups, the stack a deep unknown group
// can cost, and the descriptors that take no groups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_paths.h"
#include "qt/p2/groups.quire.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;

std::string from_hex(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string packed(const quire_message *tree) {
  std::string bytes(quire_message_get_packed_size(tree), '\0');
  EXPECT_EQ(quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data())), bytes.size());
  return bytes;
}

quire_message *unpack(const quire_message_descriptor *d, const std::string &bytes,
                      quire_status *status, uint32_t max_depth = 0) {
  quire_unpack_options options{};
  options.max_depth = max_depth;
  return quire_message_unpack_ex(d, nullptr, bytes.size(),
                                 reinterpret_cast<const uint8_t *>(bytes.data()), &options, status);
}

const quire_message_descriptor *const kGrouped = &qt__p2__groups__Grouped_descriptor;

struct Row {
  const char *name;
  const char *input;
  // Accepted: the bytes quire writes back, which libprotobuf writes too ("=": the input itself).
  // Refused: null.
  const char *written;
  quire_error code;
  const char *status;  // the status text of a refusal
  bool peer_accepts;   // libprotobuf's answer, where it differs from quire's
};

// Fields of Grouped: before 1, group single 2 {a 3, text 4, required must 5, group deep 6 {x 7,
// repeated group deeper 8 {blob 9}}, Leaf leaf 10}, repeated group many 11 {id 12, ...},
// Leaf message_after 15, oneof {group picked 16 {d 17}, other 18}, group far 300 {flag 1}.
const Row kRows[] = {
    {"nested groups", "08 01 13 18 02 28 01 33 43 4a 01 61 44 34 14", "=", QUIRE_OK, "", true},
    {"empty group", "13 28 00 14", "=", QUIRE_OK, "", true},
    {"repeated, oneof and two-byte groups", "5b 60 05 5c 5b 5c 83 01 84 01 e3 12 08 01 e4 12", "=",
     QUIRE_OK, "", true},
    {"a group met twice merges", "13 18 02 28 01 14 13 28 04 14", "13 18 02 28 04 14", QUIRE_OK, "",
     true},
    {"a oneof group met twice merges", "83 01 89 01 00 00 00 00 00 00 f0 3f 84 01 83 01 84 01",
     "83 01 89 01 00 00 00 00 00 00 f0 3f 84 01", QUIRE_OK, "", true},
    {"a oneof group replaces a text", "92 01 01 61 83 01 84 01", "83 01 84 01", QUIRE_OK, "", true},
    {"a message inside a group", "13 28 00 52 02 08 07 14", "=", QUIRE_OK, "", true},
    // Unknown groups are kept whole, nested groups and all, and written back as they came.
    {"unknown group", "a3 06 08 01 0b 0c a4 06", "=", QUIRE_OK, "", true},
    {"unknown group inside a group", "13 28 00 a3 06 12 01 61 a4 06 14", "=", QUIRE_OK, "", true},
    {"unknown groups beside known fields", "08 01 a3 06 a4 06 a0 01 02",
     "08 01 a0 01 02 a3 06 a4 06", QUIRE_OK, "", true},

    {"end tag with no start", "14", nullptr, QUIRE_ERROR_MALFORMED,
     "end-group tag without a start-group tag in field single at offset 0", false},
    {"end tag inside a length-delimited message", "7a 01 0c", nullptr, QUIRE_ERROR_MALFORMED,
     "end-group tag without a start-group tag in field message_after.value at offset 2", false},
    {"input ends inside a group", "13 18 02", nullptr, QUIRE_ERROR_TRUNCATED,
     "truncated group (no end-group tag) in field single at offset 0", false},
    {"an outer end tag while a nested group is open", "13 33 14", nullptr, QUIRE_ERROR_MALFORMED,
     "end-group tag does not match the start-group tag in field single at offset 2", false},
    {"end tag of another number", "13 28 00 1c", nullptr, QUIRE_ERROR_MALFORMED,
     "end-group tag does not match the start-group tag in field single at offset 3", false},
    {"unknown group closed by another number", "13 a3 06 a4 07 14", nullptr, QUIRE_ERROR_MALFORMED,
     "end-group tag does not match the start-group tag in field single at offset 3", false},
    {"broken tag inside a group", "a3 06 00 a4 06", nullptr, QUIRE_ERROR_MALFORMED,
     "tag with field number 0 in field #100 at offset 2", false},
    {"length past the end inside a group", "13 22 05 61 14", nullptr, QUIRE_ERROR_TRUNCATED,
     "truncated length-delimited field in field single.#4 at offset 1", false},
    {"required field missing inside a group", "13 14", nullptr, QUIRE_ERROR_REQUIRED_MISSING,
     "missing required field single.must", false},
    // A known field under a framing its schema does not give it is refused, as every wire type
    // mismatch is; libprotobuf keeps such an occurrence as an unknown field.
    {"group field as a length-delimited value", "12 02 28 00", nullptr, QUIRE_ERROR_WIRE_TYPE,
     "wire type does not fit the field's type in field single at offset 0", true},
    {"scalar field as a group, after groups", "13 28 00 33 43 44 34 14 a3 06 a4 06 0b 0c", nullptr,
     QUIRE_ERROR_WIRE_TYPE, "wire type does not fit the field's type in field before at offset 12",
     true},
    {"message field as a group", "7b 7c", nullptr, QUIRE_ERROR_WIRE_TYPE,
     "wire type does not fit the field's type in field message_after at offset 0", true},
    {"repeated group as a length-delimited value", "5a 00", nullptr, QUIRE_ERROR_WIRE_TYPE,
     "wire type does not fit the field's type in field many[0] at offset 0", true},
    {"oneof group as a length-delimited value", "82 01 00", nullptr, QUIRE_ERROR_WIRE_TYPE,
     "wire type does not fit the field's type in field picked at offset 0", true},
};

TEST(GroupDecoding, AgreesWithLibprotobufRowByRow) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string input = from_hex(row.input);
    quire_status status;
    quire_message *tree = unpack(kGrouped, input, &status);
    std::unique_ptr<pb::Message> reference = quire_test::new_reference(kGrouped);
    const bool peer_accepts = reference->ParseFromString(input);
    EXPECT_EQ(peer_accepts, row.peer_accepts);
    if (row.written == nullptr) {
      EXPECT_EQ(tree, nullptr);
      EXPECT_EQ(status.code, row.code);
      EXPECT_STREQ(status.message, row.status);
      continue;
    }
    ASSERT_NE(tree, nullptr) << status.message;
    EXPECT_EQ(quire_message_check(tree), 1);
    const std::string written = std::strcmp(row.written, "=") == 0 ? input : from_hex(row.written);
    EXPECT_EQ(hex(packed(tree)), hex(written));
    EXPECT_EQ(hex(reference->SerializeAsString()), hex(written));
    // The known fields value by value (the unknown ones are compared as bytes above).
    std::unique_ptr<pb::Message> values = quire_test::new_reference(kGrouped);
    quire_test::to_reference(tree, values.get());
    reference->DiscardUnknownFields();
    std::string report;
    EXPECT_TRUE(quire_test::same_values(*reference, *values, &report)) << report;
    quire_message_free_unpacked(tree, nullptr);
  }
}

// An unknown group is one record: its wire type 3, and the bytes after the start tag through the
// end tag, nested groups included.
TEST(GroupDecoding, UnknownGroupIsOneRawRecord) {
  const std::string input = from_hex("a3 06 08 01 0b 0c a4 06 28 01");
  quire_status status;
  quire_message *tree = unpack(kGrouped, input, &status);
  ASSERT_NE(tree, nullptr) << status.message;
  ASSERT_EQ(tree->unknown_field_count, 2u);
  const quire_unknown_field &group = tree->unknown_fields[0];
  EXPECT_EQ(group.tag, 100u);
  EXPECT_EQ(group.wire_type, 3u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(group.data), group.len)), "08 01 0b 0c a4 06");
  EXPECT_EQ(tree->unknown_fields[1].tag, 5u);
  quire_message_free_unpacked(tree, nullptr);
}

std::string nested_unknown_groups(size_t levels, bool closed = true) {
  std::string out;
  for (size_t i = 0; i < levels; ++i)
    out += "\xa3\x06";
  for (size_t i = 0; closed && i < levels; ++i)
    out += "\xa4\x06";
  return out;
}

// A group opens a level as a nested message does, known or not: 100 levels below the top decode,
// 101 do not, as with libprotobuf's recursion limit; a lower limit cuts in at its own level.
TEST(GroupDecoding, NestingLimitCountsGroupLevels) {
  struct Case {
    const char *name;
    std::string input;
    uint32_t max_depth;
    bool accepted;
  };
  const std::string single_open = from_hex("13 28 00");
  const std::string single_close = from_hex("14");
  const Case cases[] = {
      {"100 unknown levels", nested_unknown_groups(100), 0, true},
      {"101 unknown levels", nested_unknown_groups(101), 0, false},
      {"a group and 99 unknown levels", single_open + nested_unknown_groups(99) + single_close, 0,
       true},
      {"a group and 100 unknown levels", single_open + nested_unknown_groups(100) + single_close, 0,
       false},
      {"three known levels within 3", from_hex("13 28 00 33 43 44 34 14"), 3, true},
      {"three known levels beyond 2", from_hex("13 28 00 33 43 44 34 14"), 2, false},
      {"two unknown levels beyond 1", nested_unknown_groups(2), 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    quire_status status;
    quire_message *tree = unpack(kGrouped, c.input, &status, c.max_depth);
    EXPECT_EQ(tree != nullptr, c.accepted);
    if (c.max_depth == 0) {
      std::unique_ptr<pb::Message> reference = quire_test::new_reference(kGrouped);
      EXPECT_EQ(reference->ParseFromString(c.input), c.accepted);
    }
    if (!c.accepted) {
      EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH) << status.message;
    }
    quire_message_free_unpacked(tree, nullptr);
  }
}

// The cost bound of an unknown group: one frame per open level, so a million start tags stop at
// the nesting limit instead of a million frames deep (which would overflow any stack), and they
// are refused as too deep, not read to the end first.
TEST(GroupDecoding, DeepUnknownGroupStopsAtTheLimit) {
  const std::string input = nested_unknown_groups(1000000, false);
  quire_status status;
  EXPECT_EQ(unpack(kGrouped, input, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);
  EXPECT_EQ(status.offset, 200u);  // the start tag that opens level 101
}

// A descriptor without group marks (no extras, or extras that stop short of them) refuses wire
// types 3 and 4 as it always has, with the same status.
TEST(GroupDecoding, DescriptorsWithoutMarksRejectGroups) {
  const quire_message_extras short_extras = {
      static_cast<uint32_t>(offsetof(quire_message_extras, group_fields)), nullptr, nullptr,
      kGrouped->extras->group_fields};
  for (const quire_message_extras *extras :
       {static_cast<const quire_message_extras *>(nullptr), &short_extras}) {
    quire_message_descriptor plain = *kGrouped;
    plain.extras = extras;
    for (const char *input : {"13 28 00 14", "a3 06 a4 06", "14"}) {
      SCOPED_TRACE(input);
      quire_status status;
      EXPECT_EQ(unpack(&plain, from_hex(input), &status), nullptr);
      EXPECT_EQ(status.code, QUIRE_ERROR_MALFORMED);
      EXPECT_NE(std::strstr(status.message, "group wire type (3 or 4), not supported"), nullptr)
          << status.message;
    }
  }
}

// Every row once more through the decode tables and the general decoder, with every allocation
// failing in turn: the same tree or the same status, the same allocator calls, nothing kept.
TEST(GroupDecoding, BothDecodePathsAgreeAndReleaseOnEveryFailure) {
  quire::testing::GeneralDescriptors general;
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string input = from_hex(row.input);
    const auto *data = reinterpret_cast<const uint8_t *>(input.data());
    size_t allocations = 0;
    ASSERT_EQ(quire::testing::decode_paths_difference(kGrouped, general, data, input.size(), 0, 0,
                                                      &allocations),
              "");
    for (size_t fail_at = 1; fail_at <= allocations; ++fail_at)
      ASSERT_EQ(quire::testing::decode_paths_difference(kGrouped, general, data, input.size(), 0,
                                                        fail_at),
                "")
          << "allocation " << fail_at;
  }
}

}  // namespace

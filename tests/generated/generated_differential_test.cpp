// SPDX-License-Identifier: MIT
// Generated code against libprotobuf, on the same schemas, with fixed seeds (a failure names its
// seed and message index, and reruns identically).
//   From libprotobuf: random messages serialized by libprotobuf; quire unpacks, checks and re-packs
//   them (both encoders) to the same bytes, and its tree holds the same values.
//   To libprotobuf: random quire trees packed by quire; libprotobuf parses them into a message with
//   the same values, and quire reads its own bytes back to the same bytes.
//   Real data: FileDescriptorSets of every Debian-installed .proto decode and re-encode byte for
//   byte with the code generated from descriptor.proto.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "generated_roots.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;
using quire_test::new_reference;
using quire_test::same_values;
using quire_test::schema_types;
using quire_test::unpack;

// Messages per type and direction; every schema has several types, so thousands per schema.
constexpr int kMessagesPerType = 1000;
constexpr int kDepth = 3;

std::string packed(const quire_message *tree) {
  std::string bytes(quire_message_get_packed_size(tree), '\0');
  const size_t written = quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
  EXPECT_EQ(written, bytes.size());
  return bytes;
}

std::string packed_to_buffer(const quire_message *tree) {
  uint8_t initial[16];
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  const size_t reported = quire_message_pack_to_buffer(tree, &sink.base);
  std::string bytes(reinterpret_cast<const char *>(sink.data), sink.len);
  EXPECT_EQ(reported, bytes.size());
  if (sink.owns_data) std::free(sink.data);
  return bytes;
}

class Differential : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(Differential, FromLibprotobufRepacksToTheSameBytesAndValues) {
  const quire_message_descriptor *d = GetParam();
  quire_test::Random random(0x5eed0000u ^ std::hash<std::string>{}(d->name));
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " message " + std::to_string(i));
    std::unique_ptr<pb::Message> original = new_reference(d);
    quire_test::fill_random(original.get(), random, kDepth);
    const std::string bytes = original->SerializeAsString();

    quire_message *tree = unpack(d, bytes);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(quire_message_check(tree), 1);
    EXPECT_EQ(tree->unknown_field_count, 0u);
    EXPECT_EQ(packed(tree), bytes);
    EXPECT_EQ(packed_to_buffer(tree), bytes);

    // Compared with what the bytes say: a map filled through reflection may still hold entries
    // with repeated keys, which serialization collapses.
    std::unique_ptr<pb::Message> expected = new_reference(d);
    ASSERT_TRUE(expected->ParseFromString(bytes));
    std::unique_ptr<pb::Message> values = new_reference(d);
    quire_test::to_reference(tree, values.get());
    std::string report;
    EXPECT_TRUE(same_values(*expected, *values, &report)) << report;
    quire_message_free_unpacked(tree, nullptr);
    if (HasFailure()) return;
  }
}

TEST_P(Differential, ToLibprotobufParsesToTheSameValues) {
  const quire_message_descriptor *d = GetParam();
  quire_test::Random random(0x7ee50000u ^ std::hash<std::string>{}(d->name));
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i));
    quire_message *tree = quire_test::random_tree(d, random, kDepth);
    EXPECT_EQ(quire_message_check(tree), 1);
    const std::string bytes = packed(tree);
    EXPECT_EQ(packed_to_buffer(tree), bytes);

    std::unique_ptr<pb::Message> parsed = new_reference(d);
    ASSERT_TRUE(parsed->ParseFromString(bytes));
    std::unique_ptr<pb::Message> values = new_reference(d);
    quire_test::to_reference(tree, values.get());
    std::string report;
    EXPECT_TRUE(same_values(*values, *parsed, &report)) << report;
    EXPECT_EQ(parsed->ByteSizeLong(), bytes.size());

    quire_message *again = unpack(d, bytes);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(packed(again), bytes);
    quire_message_free_unpacked(again, nullptr);
    quire_message_free_unpacked(tree, nullptr);
    if (HasFailure()) return;
  }
}

std::string type_name(const testing::TestParamInfo<const quire_message_descriptor *> &info) {
  std::string name = info.param->c_name;
  for (char &c : name) {
    if (c == '_') c = 'x';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Schemas, Differential, testing::ValuesIn(schema_types()), type_name);
// Groups both ways: libprotobuf's groups decode, and quire's are read back, to the same values and
// bytes.
INSTANTIATE_TEST_SUITE_P(Groups, Differential, testing::ValuesIn(quire_test::group_schema_types()),
                         type_name);

// Map entries re-encode to libprotobuf's bytes whatever they hold: zero keys and values, entries
// missing their key or value (read as the default, then written), and entries built by hand. The
// one exception is a message value missing from the input: it stays absent, which libprotobuf
// reads as the empty message it would have written.
TEST(MapEntries, ReencodeAsLibprotobufDoes) {
  struct Case {
    const quire_message_descriptor *type;
    std::string input;
    bool same_bytes = true;
  };
  const Case cases[] = {
      {&qt__p3__Maps_descriptor, std::string("\x1a\x04\x08\x00\x10\x0c", 6)},  // 0 -> 12
      {&qt__p3__Maps_descriptor, std::string("\x1a\x02\x10\x0c", 4)},          // no key
      {&qt__p3__Maps_descriptor, std::string("\x1a\x02\x08\x07", 4)},          // no value
      {&qt__p3__Maps_descriptor, std::string("\x1a\x00", 2)},                  // neither
      {&qt__p3__Maps_descriptor, std::string("\x0a\x00\x22\x00\x2a\x00\x3a\x00", 8)},
      {&qt__p3__Maps_descriptor, std::string("\x12\x02\x08\x05\x42\x00", 6), false},
      {&qt__p2__Maps_descriptor, std::string("\x1a\x00\x0a\x00\x22\x00\x3a\x00", 8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    std::unique_ptr<pb::Message> reference = new_reference(c.type);
    ASSERT_TRUE(reference->ParseFromString(c.input));
    const std::string expected = reference->SerializeAsString();
    quire_message *tree = unpack(c.type, c.input);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(quire_message_check(tree), 1);
    if (c.same_bytes) {
      EXPECT_EQ(packed(tree), expected);
      EXPECT_EQ(packed_to_buffer(tree), expected);
    }
    std::unique_ptr<pb::Message> repacked = new_reference(c.type);
    ASSERT_TRUE(repacked->ParseFromString(packed(tree)));
    std::string report;
    EXPECT_TRUE(same_values(*reference, *repacked, &report)) << report;
    quire_message_free_unpacked(tree, nullptr);
  }

  // By hand, proto3: nothing to flag, zero values included.
  qt__p3__Maps__Uint64ToMoodEntry zero_key = qt__p3__Maps__Uint64ToMoodEntry_INIT;
  zero_key.value = 12;
  qt__p3__Maps__Fixed32ToFloatEntry zeros = qt__p3__Maps__Fixed32ToFloatEntry_INIT;
  qt__p3__Maps__StringToStringEntry texts = qt__p3__Maps__StringToStringEntry_INIT;
  texts.value = const_cast<char *>("v");
  qt__p3__Maps__Uint64ToMoodEntry *moods[] = {&zero_key};
  qt__p3__Maps__Fixed32ToFloatEntry *floats[] = {&zeros};
  qt__p3__Maps__StringToStringEntry *strings[] = {&texts};
  qt__p3__Maps maps = qt__p3__Maps_INIT;
  maps.n_uint64_to_mood = 1;
  maps.uint64_to_mood = moods;
  maps.n_fixed32_to_float = 1;
  maps.fixed32_to_float = floats;
  maps.n_string_to_string = 1;
  maps.string_to_string = strings;
  ASSERT_EQ(quire_message_check(&maps.base), 1);
  const std::string bytes = packed(&maps.base);
  EXPECT_EQ(bytes, std::string("\x0a\x05\x0a\x00\x12\x01v\x1a\x04\x08\x00\x10\x0c"
                               "\x2a\x0a\x0d\x00\x00\x00\x00\x15\x00\x00\x00\x00",
                               25));
  std::unique_ptr<pb::Message> reference = new_reference(&qt__p3__Maps_descriptor);
  ASSERT_TRUE(reference->ParseFromString(bytes));
  EXPECT_EQ(reference->SerializeAsString(), bytes);
}

std::string read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(RealData, DescriptorSetsOfTheInstalledProtosRoundTripByteForByte) {
  for (const char *path : {QUIRE_DESCRIPTOR_SET, QUIRE_DESCRIPTOR_SET_SOURCE_INFO}) {
    SCOPED_TRACE(path);
    const std::string bytes = read_file(path);
    ASSERT_GT(bytes.size(), 10000u);
    auto *set = reinterpret_cast<google__protobuf__FileDescriptorSet *>(
        unpack(&google__protobuf__FileDescriptorSet_descriptor, bytes));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(quire_message_check(&set->base), 1);
    // descriptor.proto is among the files, with its own message types.
    bool found = false;
    for (size_t i = 0; i < set->n_file; ++i) {
      const google__protobuf__FileDescriptorProto *file = set->file[i];
      if (file->name != nullptr && std::string(file->name) == "google/protobuf/descriptor.proto") {
        found = file->n_message_type > 20 && file->package != nullptr &&
                std::string(file->package) == "google.protobuf";
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(google__protobuf__FileDescriptorSet_get_packed_size(set), bytes.size());
    std::string repacked(bytes.size(), '\0');
    EXPECT_EQ(
        google__protobuf__FileDescriptorSet_pack(set, reinterpret_cast<uint8_t *>(repacked.data())),
        bytes.size());
    EXPECT_EQ(repacked, bytes);
    EXPECT_EQ(packed_to_buffer(&set->base), bytes);

    pb::FileDescriptorSet reference;
    ASSERT_TRUE(reference.ParseFromString(bytes));
    pb::FileDescriptorSet values;
    quire_test::to_reference(&set->base, &values);
    std::string report;
    EXPECT_TRUE(same_values(reference, values, &report)) << report;
    google__protobuf__FileDescriptorSet_free_unpacked(set, nullptr);
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Groups on the encode side: a group field is written as its start-group tag, the nested fields
// and the end-group tag of the same number, with no length, by the size computation, both encoders
// and the generated functions alike. A hand-built tree against its bytes worked out by hand, and
// random trees of the group schema against libprotobuf's generated code, which must parse them to
// the same values and serialize them back to the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qt/p2/groups.quire.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

struct Encoded {
  size_t size;
  std::string packed, appended, simple;
};

struct Recorder {
  quire_buffer base;
  std::string *bytes;
};

void record(quire_buffer *buffer, size_t len, const uint8_t *data) {
  auto *recorder = reinterpret_cast<Recorder *>(buffer);
  if (len != 0) recorder->bytes->append(reinterpret_cast<const char *>(data), len);
}

// Every encoder over the same tree: memory, a sink that takes appends, the library's sink.
Encoded encode(const quire_message *tree) {
  Encoded e;
  e.size = quire_message_get_packed_size(tree);
  e.packed.assign(e.size, '\0');
  EXPECT_EQ(quire_message_pack(tree, reinterpret_cast<uint8_t *>(e.packed.data())), e.size);
  Recorder recorder{{record}, &e.appended};
  EXPECT_EQ(quire_message_pack_to_buffer(tree, &recorder.base), e.size);
  uint8_t initial[8];
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  EXPECT_EQ(quire_message_pack_to_buffer(tree, &sink.base), e.size);
  e.simple.assign(reinterpret_cast<const char *>(sink.data), sink.len);
  if (sink.owns_data) std::free(sink.data);
  return e;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out += static_cast<char>(v);
  return out;
}

// Every kind of group field once: singular with a group nested two deep, repeated (one element
// empty), a oneof member, a two-byte tag; beside them ordinary fields on both sides.
TEST(GroupEncoding, WritesStartAndEndTagsWithoutALength) {
  qt__p2__groups__Grouped__Single__Deep__Deeper deeper =
      qt__p2__groups__Grouped__Single__Deep__Deeper_INIT;
  qt__p2__groups__Grouped__Single__Deep__Deeper *deepers[] = {&deeper};
  qt__p2__groups__Grouped__Single__Deep deep = qt__p2__groups__Grouped__Single__Deep_INIT;
  deep.n_deeper = 1;
  deep.deeper = deepers;
  qt__p2__groups__Grouped__Single single = qt__p2__groups__Grouped__Single_INIT;
  single.has_a = 1;
  single.a = 2;
  single.must = -1;
  single.deep = &deep;
  qt__p2__groups__Grouped__Many first = qt__p2__groups__Grouped__Many_INIT, second = first;
  first.has_id = 1;
  first.id = 5;
  qt__p2__groups__Grouped__Many *many[] = {&first, &second};
  qt__p2__groups__Grouped__Picked picked = qt__p2__groups__Grouped__Picked_INIT;
  qt__p2__groups__Grouped__Far far = qt__p2__groups__Grouped__Far_INIT;
  far.has_flag = 1;
  far.flag = 1;
  qt__p2__groups__Grouped grouped = qt__p2__groups__Grouped_INIT;
  grouped.has_before = 1;
  grouped.before = 1;
  grouped.single = &single;
  grouped.n_many = 2;
  grouped.many = many;
  grouped.choice_case = qt__p2__groups__Grouped_choice_case_picked;
  grouped.choice.picked = &picked;
  grouped.far = &far;
  grouped.has_after = 1;
  grouped.after = 7;

  const std::string expected = bytes_of({
      0x08, 0x01,                          // before
      0x13,                                // single: start group 2
      0x18, 0x02, 0x28, 0x01,              //   a, must (zigzag -1)
      0x33, 0x43, 0x44, 0x34,              //   deep { deeper {} }
      0x14,                                // end group 2
      0x5B, 0x60, 0x05, 0x5C, 0x5B, 0x5C,  // many { id } many {}
      0x83, 0x01, 0x84, 0x01,              // picked {}: number 16, two-byte tags
      0xA0, 0x01, 0x07,                    // after (20)
      0xE3, 0x12, 0x08, 0x01, 0xE4, 0x12,  // far (300) { flag }: fields go out by number
  });
  const quire_message *tree = &grouped.base;
  EXPECT_EQ(quire_message_check(tree), 1);
  const Encoded e = encode(tree);
  EXPECT_EQ(e.size, expected.size());
  EXPECT_EQ(hex(e.packed), hex(expected));
  EXPECT_EQ(hex(e.appended), hex(expected));
  EXPECT_EQ(hex(e.simple), hex(expected));

  // libprotobuf reads the same bytes to the same structure and writes them back unchanged.
  std::unique_ptr<google::protobuf::Message> reference =
      quire_test::new_reference(&qt__p2__groups__Grouped_descriptor);
  ASSERT_TRUE(reference->ParseFromString(expected));
  EXPECT_EQ(hex(reference->SerializeAsString()), hex(expected));

  // A null element is the two tags alone, as a null message is an empty one to the encoders;
  // quire_message_check refuses it.
  many[1] = nullptr;
  const Encoded with_null = encode(tree);
  EXPECT_EQ(hex(with_null.packed), hex(expected));
  EXPECT_EQ(hex(with_null.appended), hex(expected));
  EXPECT_EQ(quire_message_check(tree), 0);
}

// Without the marks (a descriptor written by hand, or extras that stop short of them) the same
// field is an ordinary message field, as it always was.
TEST(GroupEncoding, DescriptorsWithoutMarksWriteMessages) {
  qt__p2__groups__Grouped__Far far = qt__p2__groups__Grouped__Far_INIT;
  far.has_flag = 1;
  far.flag = 1;
  qt__p2__groups__Grouped grouped = qt__p2__groups__Grouped_INIT;
  grouped.far = &far;
  const quire_message_extras short_extras = {
      static_cast<uint32_t>(offsetof(quire_message_extras, group_fields)), nullptr, nullptr,
      qt__p2__groups__Grouped_descriptor.extras->group_fields};
  for (const quire_message_extras *extras :
       {static_cast<const quire_message_extras *>(nullptr), &short_extras}) {
    quire_message_descriptor plain = qt__p2__groups__Grouped_descriptor;
    plain.extras = extras;
    grouped.base.descriptor = &plain;
    const Encoded e = encode(&grouped.base);
    const std::string expected = bytes_of({0xE2, 0x12, 0x02, 0x08, 0x01});
    EXPECT_EQ(hex(e.packed), hex(expected));
    EXPECT_EQ(hex(e.appended), hex(expected));
  }
}

// Random trees of the group schema: libprotobuf parses quire's bytes to the tree's values and
// serializes them back byte for byte.
TEST(GroupEncoding, RandomTreesMatchLibprotobufByteForByte) {
  for (const quire_message_descriptor *d :
       {&qt__p2__groups__Grouped_descriptor, &qt__p2__groups__Outer_descriptor}) {
    quire_test::Random random(0x67000000u ^ std::hash<std::string>{}(d->name));
    for (int i = 0; i < 500; ++i) {
      SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i));
      quire_message *tree = quire_test::random_tree(d, random, 4);
      const Encoded e = encode(tree);
      EXPECT_EQ(e.appended, e.packed);
      EXPECT_EQ(e.simple, e.packed);
      std::unique_ptr<google::protobuf::Message> parsed = quire_test::new_reference(d);
      ASSERT_TRUE(parsed->ParseFromString(e.packed));
      std::unique_ptr<google::protobuf::Message> values = quire_test::new_reference(d);
      quire_test::to_reference(tree, values.get());
      std::string report;
      EXPECT_TRUE(quire_test::same_values(*values, *parsed, &report)) << report;
      EXPECT_EQ(parsed->ByteSizeLong(), e.size);
      EXPECT_EQ(hex(parsed->SerializeAsString()), hex(e.packed));
      quire_message_free_unpacked(tree, nullptr);
      if (HasFailure()) return;
    }
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// A message too wide for compiled encoders (wide.Wide, 1,203 fields) takes the library's general
// size, pack and release, also when the compiled encoders of a narrow message in the same file
// (wide.Holder) reach it. Both must still agree with libprotobuf byte for byte, read through a
// dynamic message built from the schema's descriptor set.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "random_tree.h"
#include "wide/wide.quire.h"

namespace {

namespace pb = google::protobuf;

const quire_speed_tables *speed(const quire_message_descriptor &d) {
  return d.extras != nullptr ? d.extras->speed : nullptr;
}

TEST(WideMessage, WideTypeHasOnlyDecodeTablesNarrowTypeKeepsItsEncoders) {
  const quire_speed_tables *wide = speed(wide__Wide_descriptor);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->packed_size, nullptr);
  EXPECT_EQ(wide->pack, nullptr);
  EXPECT_EQ(wide->release_fields, nullptr);
  EXPECT_NE(wide->decode, nullptr);
  const quire_speed_tables *holder = speed(wide__Holder_descriptor);
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder->packed_size, nullptr);
  EXPECT_NE(holder->pack, nullptr);
  EXPECT_NE(holder->release_fields, nullptr);
}

class WideRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(QUIRE_WIDE_DESCRIPTOR_SET, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    pb::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromString(bytes.str()));
    for (const pb::FileDescriptorProto &file : set.file())
      ASSERT_NE(pool_.BuildFile(file), nullptr);
  }

  std::unique_ptr<pb::Message> make(const char *name) {
    const pb::Descriptor *type = pool_.FindMessageTypeByName(name);
    if (type == nullptr) return nullptr;
    return std::unique_ptr<pb::Message>(factory_.GetPrototype(type)->New());
  }

  pb::DescriptorPool pool_;
  pb::DynamicMessageFactory factory_{&pool_};
};

// libprotobuf's bytes, decoded and encoded again by quire every way it encodes: the same bytes.
void expect_round_trip(const quire_message_descriptor &type, const std::string &bytes) {
  quire_status status;
  quire_message *tree =
      quire_message_unpack_ex(&type, nullptr, bytes.size(),
                              reinterpret_cast<const uint8_t *>(bytes.data()), nullptr, &status);
  ASSERT_NE(tree, nullptr) << status.message;
  EXPECT_EQ(quire_message_get_packed_size(tree), bytes.size());
  std::vector<uint8_t> packed(bytes.size() + 1);
  ASSERT_EQ(quire_message_pack(tree, packed.data()), bytes.size());
  EXPECT_EQ(std::string(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(bytes.size())),
            bytes);
  // Room for all of it: the library packs in place when it can.
  quire_buffer_simple sink = {
      {quire_buffer_simple_append}, packed.size(), 0, packed.data(), 0, nullptr};
  EXPECT_EQ(quire_message_pack_to_buffer(tree, &sink.base), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(sink.data), sink.len), bytes);
  EXPECT_FALSE(sink.owns_data);
  quire_message_free_unpacked(tree, nullptr);
}

TEST_F(WideRoundTrip, RandomMessagesMatchLibprotobuf) {
  quire_test::Random random(20);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<pb::Message> holder = make("wide.Holder");
    ASSERT_NE(holder, nullptr);
    quire_test::fill_random(holder.get(), random, 2);
    expect_round_trip(wide__Holder_descriptor, holder->SerializeAsString());
    std::unique_ptr<pb::Message> wide = make("wide.Wide");
    quire_test::fill_random(wide.get(), random, 1);
    expect_round_trip(wide__Wide_descriptor, wide->SerializeAsString());
  }
}

}  // namespace

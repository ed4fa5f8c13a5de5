// SPDX-License-Identifier: MIT
// Delimited streams against libprotobuf's delimited_message_util: the same frames both ways, and
// the reader's answers on cut, oversized and broken frames.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode_support.h"
#include "qt/p3/types.pb.h"
#include "qt/p3/types.quire.h"

namespace {

namespace pb = google::protobuf;
using quire::testing::hex;

// Frames whose prefixes take one, two and three bytes, and an empty message (a lone 00 prefix).
std::vector<qt::p3::Implicit> reference_messages() {
  std::vector<qt::p3::Implicit> out(5);
  out[1].set_f_int32(-7);
  out[1].set_f_string("hello");
  out[2].set_f_string(std::string(200, 'x'));
  out[3].set_f_bytes(std::string(20000, '\0'));
  out[3].set_f_uint64(1);
  out[4].mutable_f_message()->set_x(3);
  return out;
}

struct OwnedSink {
  quire_buffer_simple sink = {{quire_buffer_simple_append}, 0, 0, nullptr, 0, nullptr};
  ~OwnedSink() {
    if (sink.owns_data) std::free(sink.data);
  }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char *>(sink.data), sink.len);
  }
};

TEST(Delimited, SameStreamAsLibprotobufBothWays) {
  const std::vector<qt::p3::Implicit> messages = reference_messages();
  std::string stream;
  {
    pb::io::StringOutputStream output(&stream);
    for (const auto &m : messages)
      ASSERT_TRUE(pb::util::SerializeDelimitedToZeroCopyStream(m, &output));
  }

  // quire reads libprotobuf's frames one by one and writes them back as the same stream.
  OwnedSink written;
  const auto *data = reinterpret_cast<const uint8_t *>(stream.data());
  size_t offset = 0;
  for (const auto &m : messages) {
    size_t consumed = 99;
    quire_status status{};
    quire_message *tree = quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr,
                                                         stream.size() - offset, data + offset,
                                                         &consumed, nullptr, &status);
    ASSERT_NE(tree, nullptr) << status.message;
    EXPECT_EQ(status.code, QUIRE_OK);
    const size_t size = m.ByteSizeLong();
    EXPECT_EQ(consumed, size + pb::io::CodedOutputStream::VarintSize32(size));
    offset += consumed;
    const size_t before = written.sink.len;
    const size_t handed = quire_message_pack_delimited(tree, &written.sink.base);
    EXPECT_EQ(handed, written.sink.len - before);
    quire_message_free_unpacked(tree, nullptr);
  }
  EXPECT_EQ(offset, stream.size());
  EXPECT_EQ(written.bytes(), stream);

  // libprotobuf reads quire's stream back to the same messages.
  const std::string ours = written.bytes();
  pb::io::ArrayInputStream input(ours.data(), static_cast<int>(ours.size()));
  for (const auto &m : messages) {
    qt::p3::Implicit parsed;
    bool clean_eof = false;
    ASSERT_TRUE(pb::util::ParseDelimitedFromZeroCopyStream(&parsed, &input, &clean_eof));
    EXPECT_EQ(parsed.SerializeAsString(), m.SerializeAsString());
  }
}

TEST(Delimited, ReaderReportsWhatTheFrameNeeds) {
  struct Case {
    const char *name;
    const char *input;
    quire_error code;
    size_t consumed;
  };
  const Case cases[] = {
      {"empty input", "", QUIRE_ERROR_TRUNCATED, 0},
      {"prefix cut short", "80", QUIRE_ERROR_TRUNCATED, 0},
      {"message cut short", "05 08 01", QUIRE_ERROR_TRUNCATED, 0},
      {"six-byte prefix", "80 80 80 80 80 00", QUIRE_ERROR_MALFORMED, 0},
      {"prefix of 2^31", "80 80 80 80 08", QUIRE_ERROR_MALFORMED, 0},
      {"empty message, next frame ignored", "00 02 08 01", QUIRE_OK, 1},
      {"padded prefix is the decoder's rule too", "82 00 08 01", QUIRE_OK, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = hex(c.input);
    size_t consumed = 99;
    quire_status status{};
    quire_message *tree =
        quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, bytes.size(),
                                       bytes.data(), &consumed, nullptr, &status);
    EXPECT_EQ(status.code, c.code) << status.message;
    EXPECT_EQ(tree != nullptr, c.code == QUIRE_OK);
    EXPECT_EQ(consumed, c.consumed);
    quire_message_free_unpacked(tree, nullptr);
  }
}

// A whole frame whose message is broken is skipped past, and the error points into the message.
TEST(Delimited, BrokenMessageInWholeFrameIsConsumed) {
  const std::vector<uint8_t> bytes = hex("03 0a 05 41  02 08 2a");
  size_t consumed = 0;
  quire_status status{};
  EXPECT_EQ(quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, bytes.size(),
                                           bytes.data(), &consumed, nullptr, &status),
            nullptr);
  EXPECT_NE(status.code, QUIRE_OK);
  EXPECT_GE(status.offset, 1u);
  ASSERT_EQ(consumed, 4u);

  auto *next = reinterpret_cast<qt__p3__Implicit *>(
      quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, bytes.size() - 4,
                                     bytes.data() + 4, &consumed, nullptr, &status));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->f_int32, 42);
  EXPECT_EQ(consumed, 3u);
  quire_message_free_unpacked(&next->base, nullptr);
}

TEST(Delimited, NullArgumentsAreRefused) {
  const uint8_t zero = 0;
  size_t consumed = 7;
  quire_status status{};
  EXPECT_EQ(quire_message_unpack_delimited(nullptr, nullptr, 1, &zero, &consumed, nullptr, &status),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, 1, nullptr,
                                           &consumed, nullptr, &status),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, 1, &zero, nullptr,
                                           nullptr, &status),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Delimited streams against libprotobuf's delimited_message_util: the same frames both ways, and
// the reader's answers on cut, oversized and broken frames. Frames and streams read into quire's
// arena against the same reads through the heap: the same tree, status and consumption, on random
// and mutated frames of every schema and with a backing pool that runs out.
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/delimited_message_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode_paths.h"
#include "decode_support.h"
#include "generated_roots.h"
#include "qt/p3/types.pb.h"
#include "qt/p3/types.quire.h"
#include "random_tree.h"

namespace {

namespace pb = google::protobuf;
using quire::testing::ArenaDecode;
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

// ---- Reads into quire's arena

std::string framed(const std::string &payload) {
  std::string frame;
  for (size_t n = payload.size();; n >>= 7) {
    frame += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    if (n <= 0x7F) break;
  }
  return frame + payload;
}

// A stream that hands out at most `chunk` bytes a read, so that a frame arrives in pieces.
struct ChunkedSource {
  const std::string &bytes;
  size_t chunk;
  size_t at = 0;
  static ptrdiff_t read(void *context, uint8_t *buffer, size_t capacity) {
    auto &self = *static_cast<ChunkedSource *>(context);
    const size_t n = std::min({capacity, self.chunk, self.bytes.size() - self.at});
    std::memcpy(buffer, self.bytes.data() + self.at, n);
    self.at += n;
    return static_cast<ptrdiff_t>(n);
  }
};

enum class Via { kFrame, kStream };

// Reads the frame at the start of `input` as `d` with `allocator`; `consumed` is what the read
// took from the input.
quire_message *read_frame(Via via, const quire_message_descriptor *d,
                          const quire_allocator *allocator, const std::string &input,
                          quire_status &status, size_t &consumed) {
  if (via == Via::kFrame) {
    return quire_message_unpack_delimited(d, allocator, input.size(),
                                          reinterpret_cast<const uint8_t *>(input.data()),
                                          &consumed, nullptr, &status);
  }
  ChunkedSource source{input, 7};
  quire_message *message =
      quire_message_read_delimited(d, allocator, &ChunkedSource::read, &source, nullptr, &status);
  consumed = source.at;
  return message;
}

// The first difference between reading `input` into quire's arena, backed by a pool of `blocks`
// blocks, and reading it through the heap; empty when they agree. A failed frame read leaves the
// arena as it was; a stream read keeps its frame buffer in the arena, as any caller's allocator
// holds it until the read returns.
std::string arena_difference(Via via, const quire_message_descriptor *d, const std::string &input,
                             size_t blocks = SIZE_MAX) {
  quire_status heap_status{};
  size_t heap_consumed = 0, arena_consumed = 0;
  const std::unique_ptr<quire_message, void (*)(quire_message *)> heap(
      read_frame(via, d, nullptr, input, heap_status, heap_consumed),
      [](quire_message *m) { quire_message_free_unpacked(m, nullptr); });
  const ArenaDecode arena(blocks, [&](const quire_allocator &allocator, quire_status &status) {
    return read_frame(via, d, &allocator, input, status, arena_consumed);
  });
  if (arena.backing.bad_free()) return "a block was returned twice";
  if (via == Via::kFrame && !arena.unchanged_after_failure)
    return "a failed read changed the arena";
  if (arena.message == nullptr && arena.status.code == QUIRE_ERROR_NO_MEMORY && blocks != SIZE_MAX)
    return "";  // the pool ran out
  if ((arena.message == nullptr) != (heap == nullptr))
    return std::string("one read, the other failed: '") + arena.status.message + "' against '" +
           heap_status.message + "'";
  if (arena.status.code != heap_status.code || arena.status.offset != heap_status.offset ||
      std::strcmp(arena.status.message, heap_status.message) != 0)
    return std::string("statuses differ: '") + arena.status.message + "' at " +
           std::to_string(arena.status.offset) + " against '" + heap_status.message + "' at " +
           std::to_string(heap_status.offset);
  if (arena_consumed != heap_consumed) return "consumed differs";
  const std::string tree =
      quire::testing::decode_paths_detail::tree_difference(arena.message, heap.get());
  return tree.empty() ? "" : "trees differ at " + tree;
}

class DelimitedArena : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(DelimitedArena, ReadsAsTheHeapDoes) {
  const quire_message_descriptor *d = GetParam();
  quire_test::Random random(0xde117u ^ std::hash<std::string>{}(d->name));
  for (int i = 0; i < 100; ++i) {
    const std::string frame = framed(quire_test::random_input(d, random));
    SCOPED_TRACE(std::string(d->name) + " input " + std::to_string(i));
    for (const Via via : {Via::kFrame, Via::kStream}) {
      SCOPED_TRACE(via == Via::kFrame ? "frame" : "stream");
      for (const size_t blocks : {SIZE_MAX, size_t{0}, size_t{1}, size_t{2}})
        ASSERT_EQ(arena_difference(via, d, frame, blocks), "") << blocks << " blocks";
      // Mutated whole (the prefix too), and a mutated message in a frame of its length.
      for (int m = 0; m < 3; ++m) {
        std::string mutated = frame;
        quire_test::mutate_input(mutated, random);
        ASSERT_EQ(arena_difference(via, d, mutated), "");
        ASSERT_EQ(arena_difference(via, d, mutated, 1), "");
        mutated = quire_test::random_input(d, random);
        quire_test::mutate_input(mutated, random);
        ASSERT_EQ(arena_difference(via, d, framed(mutated)), "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, DelimitedArena, testing::ValuesIn(quire_test::tree_roots()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           std::string name = info.param->c_name;
                           for (char &c : name) {
                             if (c == '_') c = 'x';
                           }
                           return name;
                         });

// A plain frame read into the arena takes the one pass, as its payload alone would. Which decoder
// ran shows in where things lie: the one pass copies a text as it meets it and places an array when
// its level ends, the general decoder places arrays before any text.
TEST(DelimitedArena, PlainFrameTakesTheOnePass) {
  // f_string "hello", then f_int32 [1, 2] packed.
  const std::vector<uint8_t> bytes = hex("7a 05 68 65 6c 6c 6f 0a 02 01 02");
  const std::string payload(bytes.begin(), bytes.end());
  const std::string frame = framed(payload);
  const auto *d = &qt__p3__Repeated_descriptor;
  // Where the text and the array lie in the caller's block, after `skip` bytes of it.
  const auto layout = [](const ArenaDecode &read, size_t skip) {
    const auto *m = reinterpret_cast<const qt__p3__Repeated *>(read.message);
    const auto at = [&](const void *p) {
      return static_cast<const unsigned char *>(p) - read.first - static_cast<ptrdiff_t>(skip);
    };
    return std::make_pair(at(m->f_string[0]), at(m->f_int32));
  };
  quire::testing::GeneralDescriptors general;
  const auto *data = reinterpret_cast<const uint8_t *>(payload.data());
  const ArenaDecode alone(d, data, payload.size(), 0, 0);
  const ArenaDecode general_path(general.of(d), data, payload.size(), 0, 0);
  ASSERT_NE(alone.message, nullptr);
  ASSERT_NE(general_path.message, nullptr);
  ASSERT_LT(layout(alone, 0).first, layout(alone, 0).second);
  ASSERT_GT(layout(general_path, 0).first, layout(general_path, 0).second);
  for (const Via via : {Via::kFrame, Via::kStream}) {
    SCOPED_TRACE(via == Via::kFrame ? "frame" : "stream");
    size_t consumed = 0;
    const ArenaDecode read(0, [&](const quire_allocator &allocator, quire_status &status) {
      return read_frame(via, d, &allocator, frame + "garbage", status, consumed);
    });
    ASSERT_NE(read.message, nullptr) << read.status.message;
    EXPECT_EQ(consumed, frame.size());
    // A stream's frame buffer comes first.
    const size_t frame_buffer =
        (frame.size() + QUIRE_ARENA_ALIGNMENT - 1) / QUIRE_ARENA_ALIGNMENT * QUIRE_ARENA_ALIGNMENT;
    EXPECT_EQ(layout(read, via == Via::kStream ? frame_buffer : 0), layout(alone, 0));
    EXPECT_EQ(read.used(), alone.used() + (via == Via::kStream ? frame_buffer : 0));
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// Copy, equal, merge and clear on trees of every test schema, checked against libprotobuf
// (CopyFrom, MergeFrom, Clear, deterministic serialization) and against quire's own decoder (a
// merge of two trees is the decode of the two encodings one after the other); each holds under
// every allocation failing in turn. Then the delimited stream reader and the Any helpers.
#include <google/protobuf/any.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counting_allocator.h"
#include "decode_support.h"
#include "quire_any.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;
using quire::testing::CountingAllocator;
using quire_test::new_reference;
using quire_test::same_values;
using quire_test::unpack;

constexpr int kPairsPerType = 12;
constexpr int kDepth = 3;

std::string packed(const quire_message *tree) {
  std::string bytes(quire_message_get_packed_size(tree), '\0');
  quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
  return bytes;
}

std::string deterministic(const pb::Message &message) {
  std::string out;
  pb::io::StringOutputStream stream(&out);
  pb::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  message.SerializePartialToCodedStream(&coded);
  coded.Trim();
  return out;
}

// A random message of the type as its bytes say (maps filled through reflection may repeat a key),
// with unknown fields of three wire types after the known ones.
std::unique_ptr<pb::Message> random_reference(const quire_message_descriptor *d,
                                              quire_test::Random &random) {
  std::unique_ptr<pb::Message> filled = new_reference(d);
  quire_test::fill_random(filled.get(), random, kDepth);
  std::unique_ptr<pb::Message> message = new_reference(d);
  message->ParsePartialFromString(filled->SerializePartialAsString());
  const pb::Descriptor *type = message->GetDescriptor();
  pb::UnknownFieldSet *unknown = message->GetReflection()->MutableUnknownFields(message.get());
  for (int number : {536870900, 536870901, 536870902}) {
    if (type->FindFieldByNumber(number) != nullptr || random() % 2 == 0) continue;
    if (number % 3 == 0) unknown->AddVarint(number, random());
    if (number % 3 == 1) unknown->AddLengthDelimited(number, std::string(random() % 5, 'u'));
    if (number % 3 == 2) unknown->AddFixed32(number, static_cast<uint32_t>(random()));
  }
  return message;
}

struct Tree {
  quire_message *tree = nullptr;
  explicit Tree(quire_message *t) : tree(t) {}
  Tree(const quire_message_descriptor *d, const std::string &bytes) : tree(unpack(d, bytes)) {}
  ~Tree() { quire_message_free_unpacked(tree, nullptr); }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
};

class Operations : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(Operations, AgreeWithLibprotobufAndTheDecoder) {
  const quire_message_descriptor *d = GetParam();
  quire_test::Random random(0x0b5e0000u ^ std::hash<std::string>{}(d->name));
  int compared = 0;
  for (int i = 0; i < kPairsPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " pair " + std::to_string(i));
    std::unique_ptr<pb::Message> ref_a = random_reference(d, random);
    std::unique_ptr<pb::Message> ref_b =
        i % 4 == 0 ? std::unique_ptr<pb::Message>(ref_a->New()) : random_reference(d, random);
    if (i % 4 == 0) ref_b->CopyFrom(*ref_a);
    const std::string bytes_a = ref_a->SerializePartialAsString();
    const std::string bytes_b = ref_b->SerializePartialAsString();
    Tree a(d, bytes_a), b(d, bytes_b);
    if (a.tree == nullptr || b.tree == nullptr) continue;  // a required field left unset
    ++compared;

    // Copy: equal to the original and written the same; libprotobuf reads the same values.
    Tree copy(quire_message_copy(a.tree, nullptr));
    ASSERT_NE(copy.tree, nullptr);
    EXPECT_EQ(quire_message_equal(copy.tree, a.tree), 1);
    EXPECT_EQ(packed(copy.tree), packed(a.tree));

    // Equal: as libprotobuf's canonical bytes are.
    EXPECT_EQ(quire_message_equal(a.tree, b.tree) == 1,
              deterministic(*ref_a) == deterministic(*ref_b));

    // Merge: as MergeFrom, and as decoding both encodings in a row.
    std::unique_ptr<pb::Message> ref_merged(ref_a->New());
    ref_merged->CopyFrom(*ref_a);
    ref_merged->MergeFrom(*ref_b);
    Tree merged(quire_message_copy(a.tree, nullptr));
    ASSERT_EQ(quire_message_merge(merged.tree, b.tree, nullptr), 1);
    EXPECT_EQ(quire_message_equal(b.tree, b.tree), 1);
    Tree decoded(d, bytes_a + bytes_b);
    ASSERT_NE(decoded.tree, nullptr);
    EXPECT_EQ(quire_message_equal(merged.tree, decoded.tree), 1);
    std::unique_ptr<pb::Message> read_back = new_reference(d);
    ASSERT_TRUE(read_back->ParsePartialFromString(packed(merged.tree)));
    std::string report;
    EXPECT_TRUE(same_values(*ref_merged, *read_back, &report)) << report;

    // Clear: as fresh as an initialised message, and it takes a merge like one.
    quire_message_clear(merged.tree, nullptr);
    std::vector<unsigned char> fresh(d->instance_size);
    quire_message_init(d, fresh.data());
    EXPECT_EQ(quire_message_equal(merged.tree, reinterpret_cast<quire_message *>(fresh.data())), 1);
    ASSERT_EQ(quire_message_merge(merged.tree, b.tree, nullptr), 1);
    EXPECT_EQ(quire_message_equal(merged.tree, b.tree), 1);
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, kPairsPerType / 2);
}

INSTANTIATE_TEST_SUITE_P(EveryRoot, Operations, testing::ValuesIn(quire_test::tree_roots()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           std::string name = info.param->c_name;
                           for (char &c : name)
                             if (c == '_') c = 'x';
                           return name;
                         });

// Random trees built through the tables (not decoded): a copy is equal and written the same.
TEST(Operations, CopyOfBuiltTreesIsEqual) {
  quire_test::Random random(0xc09e);
  for (const quire_message_descriptor *d : quire_test::tree_roots()) {
    SCOPED_TRACE(d->name);
    for (int i = 0; i < 4; ++i) {
      Tree built(quire_test::random_tree(d, random, kDepth));
      Tree copy(quire_message_copy(built.tree, nullptr));
      ASSERT_NE(copy.tree, nullptr);
      EXPECT_EQ(quire_message_equal(copy.tree, built.tree), 1);
      EXPECT_EQ(packed(copy.tree), packed(built.tree));
    }
  }
}

Tree from_hex(const quire_message_descriptor *d, const char *text) {
  const std::vector<uint8_t> bytes = quire::testing::hex(text);
  return Tree(quire_message_unpack(d, nullptr, bytes.size(), bytes.data()));
}

TEST(Operations, EqualCases) {
  struct Case {
    const quire_message_descriptor *type;
    const char *a, *b;
    bool equal;
  };
  const Case cases[] = {
      // Maps: order does not matter, the last entry of a key wins, a missing value is the empty
      // one.
      {&qt__p3__Maps_descriptor, "0A060A0161120178 0A060A0162120179",
       "0A060A0162120179 0A060A0161120178", true},
      {&qt__p3__Maps_descriptor, "0A060A016112017A 0A060A0162120179 0A060A0161120178",
       "0A060A0162120179 0A060A0161120178", true},
      {&qt__p3__Maps_descriptor, "0A060A0161120178 0A060A016112017A", "0A060A0161120178", false},
      {&qt__p3__Maps_descriptor, "0A030A0161", "0A050A01611200", true},
      {&qt__p3__Maps_descriptor, "3A0408011001", "3A0408011002", true},  // bool values by truth
      {&qt__p3__Maps_descriptor, "0A030A0161", "0A030A0162", false},
      // Floats by bits: NaN equals itself, -0.0 is written and differs from nothing written.
      {&qt__p3__Implicit_descriptor, "61000000000000F87F", "61000000000000F87F", true},
      {&qt__p3__Implicit_descriptor, "610000000000000080", "", false},
      {&qt__p3__Implicit_descriptor, "610000000000000000", "", true},
      {&qt__p3__Implicit_descriptor, "7A00", "", true},  // an explicit empty text is not written
      // Unknown fields by their bytes, in order.
      {&qt__p3__Implicit_descriptor, "C03E01 C83E02", "C03E01 C83E02", true},
      {&qt__p3__Implicit_descriptor, "C03E01 C83E02", "C83E02 C03E01", false},
      {&qt__p3__Implicit_descriptor, "C03E01", "C83E01", false},  // same bytes, another number
      {&qt__p3__Implicit_descriptor, "C03E01", "C53E01000000", false},  // another wire type
      // A oneof member holding zero is written; another member is another value.
      {&qt__p3__Oneofs_descriptor, "1000", "", false},
      {&qt__p3__Oneofs_descriptor, "1000", "1800", false},
      {&qt__p3__Oneofs_descriptor, "1001", "1001", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    Tree a = from_hex(c.type, c.a), b = from_hex(c.type, c.b);
    ASSERT_NE(a.tree, nullptr);
    ASSERT_NE(b.tree, nullptr);
    EXPECT_EQ(quire_message_equal(a.tree, b.tree), c.equal ? 1 : 0);
    EXPECT_EQ(quire_message_equal(b.tree, a.tree), c.equal ? 1 : 0);
  }
  Tree p3(from_hex(&qt__p3__Implicit_descriptor, "")), p2(from_hex(&qt__p2__Empty_descriptor, ""));
  EXPECT_EQ(quire_message_equal(p3.tree, p2.tree), 0);
  EXPECT_EQ(quire_message_equal(nullptr, nullptr), 1);
  EXPECT_EQ(quire_message_equal(p3.tree, nullptr), 0);
}

// Merging into a struct the caller owns (not a decoded block), and clearing it again.
TEST(Operations, MergeIntoCallerStorage) {
  qt__p3__Implicit stack;
  quire_message_init(&qt__p3__Implicit_descriptor, &stack);
  Tree source = from_hex(&qt__p3__Implicit_descriptor, "0807 7A036162638A0102087B C03E01");
  ASSERT_NE(source.tree, nullptr);
  ASSERT_EQ(quire_message_merge(&stack.base, source.tree, nullptr), 1);
  ASSERT_EQ(quire_message_merge(&stack.base, source.tree, nullptr), 1);
  EXPECT_EQ(stack.f_int32, 7);
  EXPECT_STREQ(stack.f_string, "abc");
  ASSERT_NE(stack.f_message, nullptr);
  EXPECT_EQ(stack.base.unknown_field_count, 2u);
  ASSERT_EQ(quire_message_merge(&stack.base, &stack.base, nullptr), 1);  // into itself
  EXPECT_EQ(stack.base.unknown_field_count, 4u);
  EXPECT_STREQ(stack.f_string, "abc");
  quire_message_clear(&stack.base, nullptr);
  EXPECT_EQ(quire_message_get_packed_size(&stack.base), 0u);
  EXPECT_EQ(stack.base.descriptor, &qt__p3__Implicit_descriptor);
  EXPECT_EQ(stack.f_message, nullptr);
  EXPECT_EQ(quire_message_merge(&stack.base, from_hex(&qt__p2__Empty_descriptor, "").tree, nullptr),
            0);  // another type
}

// Every allocation of a copy and of a merge fails in turn: a failed copy leaves nothing, a failed
// merge leaves the destination as it was, and every block is returned at the end.
TEST(Operations, EveryAllocationFailingInTurn) {
  quire_test::Random random(0xfa11);
  for (const quire_message_descriptor *d :
       {&qt__p2__Everything_descriptor, &qt__p3__Everything_descriptor, &qt__p3__Maps_descriptor}) {
    SCOPED_TRACE(d->name);
    std::unique_ptr<pb::Message> ref_a = random_reference(d, random);
    std::unique_ptr<pb::Message> ref_b = random_reference(d, random);
    Tree a(d, ref_a->SerializePartialAsString()), b(d, ref_b->SerializePartialAsString());
    if (a.tree == nullptr || b.tree == nullptr) continue;
    Tree expected(quire_message_copy(a.tree, nullptr));
    ASSERT_EQ(quire_message_merge(expected.tree, b.tree, nullptr), 1);

    for (size_t k = 1;; ++k) {
      CountingAllocator allocator;
      allocator.fail_at(k);
      quire_message *copy = quire_message_copy(a.tree, allocator.get());
      if (copy == nullptr) {
        EXPECT_TRUE(allocator.balanced()) << k;
        continue;
      }
      EXPECT_EQ(quire_message_equal(copy, a.tree), 1);
      quire_message_free_unpacked(copy, allocator.get());
      EXPECT_TRUE(allocator.balanced());
      break;
    }
    const std::string before = packed(a.tree);
    for (size_t k = 1;; ++k) {
      CountingAllocator allocator;
      quire_message *destination = quire_message_copy(a.tree, allocator.get());
      ASSERT_NE(destination, nullptr);
      allocator.fail_at(allocator.calls() + k);
      if (quire_message_merge(destination, b.tree, allocator.get()) == 0) {
        EXPECT_EQ(packed(destination), before) << k;
        EXPECT_EQ(quire_message_equal(destination, a.tree), 1) << k;
        quire_message_free_unpacked(destination, allocator.get());
        EXPECT_TRUE(allocator.balanced()) << k;
        continue;
      }
      EXPECT_EQ(quire_message_equal(destination, expected.tree), 1);
      quire_message_clear(destination, allocator.get());
      EXPECT_EQ(allocator.live(), 1u);  // the message's own block
      quire_message_free_unpacked(destination, allocator.get());
      EXPECT_TRUE(allocator.balanced());
      break;
    }
  }
}

// ---- Reading delimited streams ------------------------------------------------------------------

std::string bytes_of(const char *text) {
  const std::vector<uint8_t> bytes = quire::testing::hex(text);
  return std::string(bytes.begin(), bytes.end());
}

// Frames of qt.p3.Implicit: empty, small, one of 300 bytes (a two-byte prefix), one with a message.
std::vector<std::string> frame_list() {
  return {bytes_of("00"), bytes_of("0408071001"), bytes_of("AC02 7AA902") + std::string(297, 'q'),
          bytes_of("058A01020803")};
}

std::string joined(const std::vector<std::string> &parts) {
  std::string out;
  for (const std::string &part : parts)
    out += part;
  return out;
}

// A read function over a string that hands out at most `chunk` bytes a call, and fails (-1) once
// `fail_at` bytes have gone.
struct ChunkSource {
  std::string data;
  size_t chunk = 1;
  size_t position = 0;
  size_t fail_at = SIZE_MAX;

  static ptrdiff_t read(void *context, uint8_t *buffer, size_t capacity) {
    auto &self = *static_cast<ChunkSource *>(context);
    if (self.position >= self.fail_at) return -1;
    const size_t n = std::min(
        {capacity, self.chunk, self.data.size() - self.position, self.fail_at - self.position});
    std::memcpy(buffer, self.data.data() + self.position, n);
    self.position += n;
    return static_cast<ptrdiff_t>(n);
  }
};

// Reads every frame with `read`, checking each against a decode of the frame alone and the
// position after it (when `position` tells it); ends on the clean end of the stream.
void read_all(quire_read_fn read, void *context, const std::function<size_t()> &position) {
  const std::vector<std::string> frames = frame_list();
  size_t end = 0;
  for (const std::string &frame : frames) {
    end += frame.size();
    quire_status status{};
    Tree got(quire_message_read_delimited(&qt__p3__Implicit_descriptor, nullptr, read, context,
                                          nullptr, &status));
    ASSERT_NE(got.tree, nullptr) << status.message;
    EXPECT_EQ(status.code, QUIRE_OK);
    if (position) {
      EXPECT_EQ(position(), end);
    }
    size_t consumed = 0;
    Tree alone(quire_message_unpack_delimited(&qt__p3__Implicit_descriptor, nullptr, frame.size(),
                                              reinterpret_cast<const uint8_t *>(frame.data()),
                                              &consumed, nullptr, nullptr));
    EXPECT_EQ(quire_message_equal(got.tree, alone.tree), 1);
  }
  quire_status status{};
  status.code = QUIRE_ERROR_MALFORMED;
  EXPECT_EQ(quire_message_read_delimited(&qt__p3__Implicit_descriptor, nullptr, read, context,
                                         nullptr, &status),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_OK);
}

TEST(ReadDelimited, ShortReadsNeverPassTheFrame) {
  for (size_t chunk : {1, 2, 3, 7, 4096}) {
    SCOPED_TRACE(chunk);
    ChunkSource source{joined(frame_list()), chunk};
    read_all(ChunkSource::read, &source, [&] { return source.position; });
  }
}

TEST(ReadDelimited, PipeWrittenInPieces) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string stream = joined(frame_list());
  std::thread writer([&] {
    for (size_t at = 0; at < stream.size(); at += 5) {
      const size_t n = std::min<size_t>(5, stream.size() - at);
      if (write(ends[1], stream.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(ends[1]);
  });
  read_all(quire_fd_read, &ends[0], nullptr);
  writer.join();
  close(ends[0]);
}

TEST(ReadDelimited, FileKeepsItsPosition) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string stream = joined(frame_list());
  ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
  std::rewind(file);
  read_all(quire_file_read, file, [&] { return static_cast<size_t>(std::ftell(file)); });
  std::fclose(file);
}

TEST(ReadDelimited, Failures) {
  struct Case {
    const char *stream;
    quire_error code;
    size_t fail_at;
  };
  const Case cases[] = {
      {"05 0807", QUIRE_ERROR_TRUNCATED, SIZE_MAX},          // the frame is cut
      {"80", QUIRE_ERROR_TRUNCATED, SIZE_MAX},               // the prefix is cut
      {"FFFFFFFFFF01", QUIRE_ERROR_MALFORMED, SIZE_MAX},     // a prefix of six bytes
      {"FFFFFFFF0F", QUIRE_ERROR_MALFORMED, SIZE_MAX},       // above 2^31 - 1
      {"0408071001", QUIRE_ERROR_TRUNCATED, 3},              // read fails inside the frame
      {"0408071001", QUIRE_ERROR_TRUNCATED, 0},              // read fails before it
      {"FFFFFFFF07 0000", QUIRE_ERROR_TRUNCATED, SIZE_MAX},  // promises 2 GiB, holds 2 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stream);
    ChunkSource source{bytes_of(c.stream), 4096, 0, c.fail_at};
    CountingAllocator allocator;
    quire_status status{};
    EXPECT_EQ(quire_message_read_delimited(&qt__p3__Implicit_descriptor, allocator.get(),
                                           ChunkSource::read, &source, nullptr, &status),
              nullptr);
    EXPECT_EQ(status.code, c.code) << status.message;
    EXPECT_TRUE(allocator.balanced());
    EXPECT_LE(allocator.peak_bytes(), 64u * 1024 + 5);  // memory follows the bytes that came
  }

  // A whole frame that does not decode is read past; the next one reads.
  ChunkSource source{bytes_of("0100 0408071001"), 2};
  quire_status status{};
  EXPECT_EQ(quire_message_read_delimited(&qt__p3__Implicit_descriptor, nullptr, ChunkSource::read,
                                         &source, nullptr, &status),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_MALFORMED);
  EXPECT_EQ(status.offset, 1u);  // counted from the frame's first byte
  Tree next(quire_message_read_delimited(&qt__p3__Implicit_descriptor, nullptr, ChunkSource::read,
                                         &source, nullptr, &status));
  ASSERT_NE(next.tree, nullptr);
  EXPECT_EQ(reinterpret_cast<qt__p3__Implicit *>(next.tree)->f_int32, 7);

  // No memory for the frame's buffer, or for the message.
  for (size_t k = 1; k <= 2; ++k) {
    ChunkSource again{bytes_of("0408071001")};
    CountingAllocator allocator;
    allocator.fail_at(k);
    EXPECT_EQ(quire_message_read_delimited(&qt__p3__Implicit_descriptor, allocator.get(),
                                           ChunkSource::read, &again, nullptr, &status),
              nullptr);
    EXPECT_EQ(status.code, QUIRE_ERROR_NO_MEMORY);
    EXPECT_TRUE(allocator.balanced());
  }
  EXPECT_EQ(
      quire_message_read_delimited(nullptr, nullptr, ChunkSource::read, &source, nullptr, &status),
      nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
}

// ---- Any
// ------------------------------------------------------------------------------------------

TEST(Any, PackIsUnpackAgainstLibprotobuf) {
  quire_test::Random random(0xa11);
  std::unique_ptr<pb::Message> ref = random_reference(&qt__p3__Everything_descriptor, random);
  Tree message(&qt__p3__Everything_descriptor, ref->SerializeAsString());
  ASSERT_NE(message.tree, nullptr);

  CountingAllocator allocator;
  google__protobuf__Any any = google__protobuf__Any_INIT;
  ASSERT_EQ(quire_any_pack(&any, message.tree, nullptr, allocator.get()), 1);
  EXPECT_STREQ(any.type_url, "type.googleapis.com/qt.p3.Everything");
  EXPECT_EQ(quire_any_is(&any, &qt__p3__Everything_descriptor), 1);
  EXPECT_EQ(quire_any_is(&any, &qt__p2__Everything_descriptor), 0);

  // libprotobuf reads quire's Any as holding the same message.
  pb::Any ref_any;
  ref_any.set_type_url(any.type_url);
  ref_any.set_value(any.value.data, any.value.len);
  std::unique_ptr<pb::Message> unpacked = new_reference(&qt__p3__Everything_descriptor);
  ASSERT_TRUE(ref_any.UnpackTo(unpacked.get()));
  std::string report;
  EXPECT_TRUE(same_values(*ref, *unpacked, &report)) << report;

  quire_status status{};
  Tree back(quire_any_unpack(&any, &qt__p3__Everything_descriptor, nullptr, &status));
  ASSERT_NE(back.tree, nullptr) << status.message;
  EXPECT_EQ(quire_message_equal(back.tree, message.tree), 1);
  EXPECT_EQ(quire_any_unpack(&any, &qt__p2__Everything_descriptor, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);

  // Packing again releases what the Any held; a prefix gets its '/'.
  Tree small = from_hex(&qt__p3__Implicit_descriptor, "0807");
  ASSERT_EQ(quire_any_pack(&any, small.tree, "example.com/types", allocator.get()), 1);
  EXPECT_STREQ(any.type_url, "example.com/types/qt.p3.Implicit");
  ASSERT_EQ(any.value.len, 2u);

  // A failed pack leaves the Any as it was.
  for (size_t k = 1; k <= 2; ++k) {
    allocator.fail_at(allocator.calls() + 1 + (k - 1));
    EXPECT_EQ(quire_any_pack(&any, message.tree, nullptr, allocator.get()), 0);
    EXPECT_STREQ(any.type_url, "example.com/types/qt.p3.Implicit");
    EXPECT_EQ(any.value.len, 2u);
  }
  quire_message_clear(&any.base, allocator.get());
  EXPECT_TRUE(allocator.balanced());

  // A URL without a '/' names no type.
  google__protobuf__Any bare = google__protobuf__Any_INIT;
  bare.type_url = const_cast<char *>("qt.p3.Implicit");
  EXPECT_EQ(quire_any_is(&bare, &qt__p3__Implicit_descriptor), 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
// quire_message_pack_to_buffer's exact append sequence, recorded by a sink of our own, and the
// growable memory sink quire_buffer_simple_append.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "encode_fixtures.h"

namespace {

using namespace encode_test;
using Appends = std::vector<std::string>;

// Holds the appends as hex strings, one per call to the sink, together with the value
// pack_to_buffer returned.
struct Recorded {
  Appends appends;
  size_t result;
};

Recorded record(const quire_message *message) {
  RecordingSink sink;
  const size_t result = quire_message_pack_to_buffer(message, &sink.base);
  return {sink.as_hex(), result};
}

// Shows how pack_to_buffer splits its output. A scalar field's tag and value go out in one append.
// A text or byte block goes out as a second append after its tag and length, even when it is
// empty. A null message sends only its tag and 00. A packed run sends its tag and length, then one
// append per element. For field 2^32-1 the 5-byte tag and the 10-byte int64 -1 go out together as
// one 15-byte append.
TEST(EncodeSink, AppendSequences) {
  static const char kAbc[] = "abc";
  // Static arrays let the capture-free setters point at them for as long as the test runs.
  static const int32_t kRun[] = {1, -1, 300};
  static const int32_t kBools[] = {0, 5, 1};
  static const int32_t kPair[] = {1, 2};
  static const char *const kTexts[] = {"a"};
  struct Row {
    const char *what;
    uint32_t number;
    uint32_t label;
    uint32_t type;
    uint32_t flags;
    std::function<void(OneField &)> set;
    Appends appends;
  } rows[] = {
      {"int32 150",
       1,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_INT32,
       0,
       [](OneField &o) { o.value().i32 = 150; },
       {"08 96 01"}},
      {"int64 -1 behind a 5-byte tag: the 15-byte scratch full",
       0xFFFFFFFF,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_INT64,
       0,
       [](OneField &o) { o.value().i64 = -1; },
       {"F8 FF FF FF 7F FF FF FF FF FF FF FF FF FF 01"}},
      {"string abc",
       2,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_STRING,
       0,
       [](OneField &o) { o.value().text = kAbc; },
       {"12 03", "61 62 63"}},
      {"null string",
       2,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_STRING,
       0,
       [](OneField &) {},
       {"12 00", ""}},
      {"bytes len 0",
       2,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_BYTES,
       0,
       [](OneField &) {},
       {"12 00", ""}},
      {"null message",
       3,
       QUIRE_LABEL_REQUIRED,
       QUIRE_TYPE_MESSAGE,
       0,
       [](OneField &) {},
       {"1A 00"}},
      {"packed int32 {1,-1,300}",
       4,
       QUIRE_LABEL_REPEATED,
       QUIRE_TYPE_INT32,
       QUIRE_FIELD_FLAG_PACKED,
       [](OneField &o) { o.set_count(3, kRun); },
       {"22 0D", "01", "FF FF FF FF FF FF FF FF FF 01", "AC 02"}},
      {"packed bool {0,5,1}",
       9,
       QUIRE_LABEL_REPEATED,
       QUIRE_TYPE_BOOL,
       QUIRE_FIELD_FLAG_PACKED,
       [](OneField &o) { o.set_count(3, kBools); },
       {"4A 03", "00", "01", "01"}},
      {"repeated int32 {1,2}",
       5,
       QUIRE_LABEL_REPEATED,
       QUIRE_TYPE_INT32,
       0,
       [](OneField &o) { o.set_count(2, kPair); },
       {"28 01", "28 02"}},
      {"count 0",
       5,
       QUIRE_LABEL_REPEATED,
       QUIRE_TYPE_INT32,
       QUIRE_FIELD_FLAG_PACKED,
       [](OneField &) {},
       {}},
      {"packed flag on a string field",
       3,
       QUIRE_LABEL_REPEATED,
       QUIRE_TYPE_STRING,
       QUIRE_FIELD_FLAG_PACKED,
       [](OneField &o) { o.set_count(1, kTexts); },
       {"1A 00"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OneField one(row.number, row.label, row.type, row.flags);
    row.set(one);
    const Recorded recorded = record(one.get());
    EXPECT_EQ(recorded.appends, row.appends);
    // The returned count must equal the packed size and the length of the bytes encode checks, so
    // splitting into appends adds or loses nothing.
    EXPECT_EQ(recorded.result, quire_message_get_packed_size(one.get()));
    EXPECT_EQ(recorded.result, encode(one.get()).size());
  }
}

// The inner message 08 01 is two bytes, so the outer sends 1A 02 and then the inner message's own
// append: 4 bytes in all.
TEST(EncodeSink, NestedMessageIsPrefixedWithItsMeasuredSize) {
  OneField inner(1, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_INT32);
  inner.value().i32 = 1;
  OneField outer(3, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_MESSAGE);
  outer.value().message = inner.get();
  const Recorded recorded = record(outer.get());
  EXPECT_EQ(recorded.appends, (Appends{"1A 02", "08 01"}));
  EXPECT_EQ(recorded.result, 4u);
}

// The unset required bool is still written as 38 00. Each unknown record then sends its tag as one
// append and its data as another, so the record with no data still yields an empty append after
// 08.
TEST(EncodeSink, UnknownFieldAppendsComeAfterKnownFields) {
  static uint8_t kText[] = {0x03, 0x61, 0x62, 0x63};
  OneField one(7, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_BOOL);
  quire_unknown_field records[] = {{5, 2, 4, kText}, {1, 0, 0, nullptr}};
  one.message.base.unknown_field_count = 2;
  one.message.base.unknown_fields = records;
  EXPECT_EQ(record(one.get()).appends, (Appends{"38 00", "2A", "03 61 62 63", "08", ""}));
}

// Texts, byte blocks and fixed-width runs reach the sink straight from the tree, without a copy.
TEST(EncodeSink, LargeValuesAreAppendedInPlace) {
  // sources records the pointer each append received, so a second append that starts at the row's
  // own array shows the bytes came straight from it. Every row passes the packed flag.
  static const uint32_t kFixed[] = {1, 2, 3};
  static const char kText[] = "abc";
  static uint8_t kBlob[] = {9, 8};
  struct Row {
    const char *what;
    uint32_t type;
    uint32_t label;
    std::function<void(OneField &)> set;
    const void *source;
    Appends appends;
  } rows[] = {
      {"fixed32 run",
       QUIRE_TYPE_FIXED32,
       QUIRE_LABEL_REPEATED,
       [](OneField &o) { o.set_count(3, kFixed); },
       kFixed,
       {"1A 0C", "01 00 00 00 02 00 00 00 03 00 00 00"}},
      {"string",
       QUIRE_TYPE_STRING,
       QUIRE_LABEL_REQUIRED,
       [](OneField &o) { o.value().text = kText; },
       kText,
       {"1A 03", "61 62 63"}},
      {"bytes",
       QUIRE_TYPE_BYTES,
       QUIRE_LABEL_REQUIRED,
       [](OneField &o) {
         o.value().bytes = {2, kBlob};
       },
       kBlob,
       {"1A 02", "09 08"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    OneField one(3, row.label, row.type, QUIRE_FIELD_FLAG_PACKED);
    row.set(one);
    RecordingSink sink;
    quire_message_pack_to_buffer(one.get(), &sink.base);
    EXPECT_EQ(sink.as_hex(), row.appends);
    // ASSERT comes first so that sources[1] is read only when exactly two appends happened.
    ASSERT_EQ(sink.sources.size(), 2u);
    EXPECT_EQ(static_cast<const void *>(sink.sources[1]), row.source);
  }
}

// An allocator that counts, remembers what it released, and fails on request.
struct TestAllocator {
  // base carries this as its context, so the object must stay where it was built while base is in
  // use. The static callbacks recover it from that context.
  quire_allocator base{&TestAllocator::alloc, &TestAllocator::release, this};
  std::vector<size_t> sizes;
  std::vector<void *> released;
  bool fail = false;

  // A failing request returns null without recording a size, so sizes lists only the blocks that
  // were handed out.
  static void *alloc(void *context, size_t size) {
    auto *self = static_cast<TestAllocator *>(context);
    if (self->fail) return nullptr;
    self->sizes.push_back(size);
    return std::malloc(size);
  }
  // Each block is recorded and then freed, so tests can check which blocks were given back.
  static void release(void *context, void *pointer) {
    static_cast<TestAllocator *>(context)->released.push_back(pointer);
    std::free(pointer);
  }
};

// The sink is zero-initialised first, so len and owns_data start at 0 and the sink begins on the
// caller's storage without owning it.
quire_buffer_simple simple_sink(uint8_t *storage, size_t capacity,
                                const quire_allocator *allocator) {
  quire_buffer_simple sink{};
  sink.base.append = quire_buffer_simple_append;
  sink.capacity = capacity;
  sink.data = storage;
  sink.allocator = allocator;
  return sink;
}

// Calls through the sink's own function pointer, as the encoder does.
void append(quire_buffer_simple &sink, const Bytes &bytes) {
  sink.base.append(&sink.base, bytes.size(), bytes.data());
}

// Only the first len bytes are valid; the capacity beyond them is spare.
Bytes held(const quire_buffer_simple &sink) {
  return Bytes(sink.data, sink.data + sink.len);
}

// Only a block the sink grew into is released; caller storage never reaches the allocator.
void release(quire_buffer_simple &sink, TestAllocator &allocator) {
  if (sink.owns_data) TestAllocator::release(&allocator, sink.data);
}

// The sink starts on 16 caller bytes. 10 bytes fit without allocating. Adding 20 needs 30, so
// capacity doubles once to 32 and the contents move to a new block. Adding 30 more needs 60 and
// doubles to 64, which releases the 32-byte block but never the stack array.
TEST(EncodeSimpleSink, GrowsByDoublingAndNeverReleasesCallerStorage) {
  TestAllocator allocator;
  uint8_t storage[16];
  quire_buffer_simple sink = simple_sink(storage, sizeof storage, &allocator.base);
  const Bytes ten(10, 0x11), twenty(20, 0x22), thirty(30, 0x33);

  append(sink, ten);
  EXPECT_EQ(sink.data, storage);
  EXPECT_TRUE(allocator.sizes.empty());

  append(sink, twenty);
  EXPECT_EQ(sink.capacity, 32u);
  EXPECT_EQ(sink.owns_data, 1);
  EXPECT_NE(sink.data, storage);
  EXPECT_EQ(held(sink), concat({ten, twenty}));
  EXPECT_TRUE(allocator.released.empty()) << "caller storage released";

  // Keeps the 32-byte block's address so the release list can be checked against it after the next
  // growth.
  uint8_t *const block32 = sink.data;
  append(sink, thirty);
  EXPECT_EQ(sink.capacity, 64u);
  EXPECT_EQ(held(sink), concat({ten, twenty, thirty}));
  EXPECT_EQ(allocator.released, std::vector<void *>{block32});
  EXPECT_EQ(allocator.sizes, (std::vector<size_t>{32, 64}));
  release(sink, allocator);
}

// Growth doubles from the current capacity until the need fits, then allocates once: 8 becomes 128
// for 100 bytes. A capacity of 0 cannot double, so it takes exactly the need. An append that
// exactly fills the capacity allocates nothing.
TEST(EncodeSimpleSink, GrowthSteps) {
  struct Row {
    const char *what;
    size_t capacity;
    size_t append;
    std::vector<size_t> allocations;
    size_t capacity_after;
  } rows[] = {
      {"exact fit: no growth", 16, 16, {}, 16},
      {"8 -> 128 in one allocation", 8, 100, {128}, 128},
      {"capacity 0 grows to the need", 0, 5, {5}, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TestAllocator allocator;
    std::vector<uint8_t> storage(row.capacity);
    quire_buffer_simple sink =
        simple_sink(row.capacity != 0 ? storage.data() : nullptr, row.capacity, &allocator.base);
    const Bytes bytes(row.append, 0x7E);
    append(sink, bytes);
    EXPECT_EQ(allocator.sizes, row.allocations);
    EXPECT_EQ(sink.capacity, row.capacity_after);
    EXPECT_EQ(held(sink), bytes);
    release(sink, allocator);
  }
}

// An empty append at capacity 0 needs nothing and allocates nothing. After the first block of 3,
// the next append needs 4, and doubling 3 gives 6.
TEST(EncodeSimpleSink, CapacityZeroKeepsGrowingAfterTheFirstBlock) {
  TestAllocator allocator;
  quire_buffer_simple sink = simple_sink(nullptr, 0, &allocator.base);
  append(sink, Bytes{});  // nothing to hold: no growth from 0
  EXPECT_TRUE(allocator.sizes.empty());
  append(sink, hex("01 02 03"));
  append(sink, hex("04"));
  EXPECT_EQ(allocator.sizes, (std::vector<size_t>{3, 6}));
  EXPECT_EQ(to_hex(held(sink)), "01 02 03 04");
  release(sink, allocator);
}

// With the allocator failing, the 20-byte append needs 26 bytes, more than 8, and is dropped
// whole. Capacity, len, data and ownership stay as they were.
TEST(EncodeSimpleSink, FailedGrowthLeavesTheSinkUnchanged) {
  TestAllocator allocator;
  uint8_t storage[8];
  quire_buffer_simple sink = simple_sink(storage, sizeof storage, &allocator.base);
  append(sink, hex("01 02 03 04 05 06"));
  allocator.fail = true;
  append(sink, Bytes(20, 0xEE));
  EXPECT_EQ(sink.capacity, 8u);
  EXPECT_EQ(sink.len, 6u);
  EXPECT_EQ(sink.data, storage);
  EXPECT_EQ(sink.owns_data, 0);
  // A later append that fits still lands.
  append(sink, hex("07 08"));
  EXPECT_EQ(to_hex(held(sink)), "01 02 03 04 05 06 07 08");

  // The encoder counts what it handed over; the caller sees the loss in the growth of len.
  OneField one(2, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_STRING);
  const std::string text(40, 'q');
  one.value().text = text.c_str();
  // A fresh sink on the same 8 bytes, with the allocator still failing. Tag 12 and length 28 (40)
  // fit but the 40-byte text does not, yet the return counts all 42 bytes handed over while len
  // stays 2.
  quire_buffer_simple failing = simple_sink(storage, sizeof storage, &allocator.base);
  EXPECT_EQ(quire_message_pack_to_buffer(one.get(), &failing.base), 42u);
  EXPECT_EQ(to_hex(held(failing)), "12 28");
}

// A length or a doubling that size_t cannot hold is a failed growth, not a wrap-around or an
// endless loop. The sink's storage is never touched, so these fakes are safe.
TEST(EncodeSimpleSink, SizeOverflowIsAFailedGrowth) {
  struct Row {
    const char *what;
    size_t capacity;
    size_t len;
    size_t append;
  } rows[] = {
      {"len + n wraps", SIZE_MAX - 4, SIZE_MAX - 4, 8},
      {"doubling wraps", SIZE_MAX / 2 + 1, SIZE_MAX / 2 + 1, 1},
      {"need is SIZE_MAX from a small capacity", 16, 16, SIZE_MAX - 16},
  };
  // Three routes lead to an impossible size: len + 8 wrapping from SIZE_MAX - 4, a doubling of
  // SIZE_MAX / 2 + 1 that wraps to 0, and a need of exactly SIZE_MAX that doubling from 16 wraps
  // before reaching. Each must request nothing and leave every field unchanged.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TestAllocator allocator;
    uint8_t byte = 0;
    quire_buffer_simple sink{};
    sink.base.append = quire_buffer_simple_append;
    sink.capacity = row.capacity;
    sink.len = row.len;
    sink.data = &byte;
    sink.allocator = &allocator.base;
    quire_buffer_simple_append(&sink.base, row.append, &byte);
    EXPECT_TRUE(allocator.sizes.empty());
    EXPECT_EQ(sink.capacity, row.capacity);
    EXPECT_EQ(sink.len, row.len);
    EXPECT_EQ(sink.data, &byte);
    EXPECT_EQ(sink.owns_data, 0);
  }
}

// With no allocator, the 303-byte encoding (tag 12, length AC 02 and 300 bytes) grows past the
// 1-byte storage. The grown block is released here with std::free, since the test expects that
// growth to come from the heap.
TEST(EncodeSimpleSink, NullAllocatorUsesTheHeap) {
  uint8_t storage[1];
  quire_buffer_simple sink = simple_sink(storage, sizeof storage, nullptr);
  OneField one(2, QUIRE_LABEL_REQUIRED, QUIRE_TYPE_STRING);
  const std::string text(300, 'z');
  one.value().text = text.c_str();
  const size_t handed = quire_message_pack_to_buffer(one.get(), &sink.base);
  EXPECT_EQ(handed, sink.len);
  EXPECT_EQ(held(sink), encode(one.get()));
  ASSERT_EQ(sink.owns_data, 1);
  std::free(sink.data);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The generated size, pack and release functions against the library's general walks. The same
// tree is encoded twice: once as generated (speed tables present), once with every node's
// descriptor swapped for a copy without extras, which sends every operation down the general path.
// Sizes, bytes, the sink's appends and the blocks a free hands back, in order, must be identical,
// on random trees of every schema, on trees bent into shapes a decoder never produces (odd
// has-flags and booleans, -0.0 and NaN, null and default texts, foreign case words, unknown
// fields), and on whatever mutated inputs decode to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/groups.h"
#include "generated_roots.h"
#include "qt/p2/groups.quire.h"
#include "quire_speed.h"
#include "random_tree.h"

namespace {

using quire_test::Random;

template <class T>
T &at(quire_message *m, uint32_t offset) {
  return *reinterpret_cast<T *>(reinterpret_cast<char *>(m) + offset);
}

bool is_oneof(const quire_field_descriptor &f) {
  return (f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0;
}

// Nested messages of a node: calls visit(child) for every non-null one.
template <class F>
void for_each_child(quire_message *m, F &&visit) {
  const quire_message_descriptor *d = m->descriptor;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    if (f.type != QUIRE_TYPE_MESSAGE) continue;
    if (f.label == QUIRE_LABEL_REPEATED) {
      const size_t count = at<size_t>(m, f.presence_offset);
      quire_message **array = at<quire_message **>(m, f.offset);
      for (size_t j = 0; j < count; ++j)
        if (array[j] != nullptr) visit(array[j]);
      continue;
    }
    if (is_oneof(f) && at<uint32_t>(m, f.presence_offset) != f.number) continue;
    if (quire_message *child = at<quire_message *>(m, f.offset)) visit(child);
  }
}

// Copies of the generated descriptors without speed tables, made on demand and kept for the test
// run. A type with group fields keeps its marks, which say how those fields are encoded.
class GeneralDescriptors {
 public:
  const quire_message_descriptor *of(const quire_message_descriptor *d) {
    auto &copy = copies_[d];
    if (!copy) {
      copy = std::make_unique<Copy>();
      copy->descriptor = *d;
      copy->descriptor.extras = nullptr;
      if (const uint8_t *marks = quire::detail::group_marks(*d)) {
        copy->extras = {static_cast<uint32_t>(sizeof(quire_message_extras)), nullptr, nullptr,
                        marks};
        copy->descriptor.extras = &copy->extras;
      }
    }
    return &copy->descriptor;
  }

  // Swaps every node of the tree to its general copy; the returned list swaps them back.
  std::vector<std::pair<quire_message *, const quire_message_descriptor *>> swap(
      quire_message *root) {
    std::vector<std::pair<quire_message *, const quire_message_descriptor *>> undo;
    std::vector<quire_message *> stack = {root};
    while (!stack.empty()) {
      quire_message *m = stack.back();
      stack.pop_back();
      for_each_child(m, [&](quire_message *child) { stack.push_back(child); });
      undo.emplace_back(m, m->descriptor);
      m->descriptor = of(m->descriptor);
    }
    return undo;
  }

 private:
  struct Copy {
    quire_message_descriptor descriptor;
    quire_message_extras extras;
  };
  std::map<const quire_message_descriptor *, std::unique_ptr<Copy>> copies_;
};

struct Encoded {
  size_t size = 0;
  std::string packed;
  size_t pack_result = 0;
  std::vector<std::string> appends;
  size_t sink_result = 0;
  // The library's memory sink, once with room to spare and once starting from 16 bytes: what it
  // holds and reports afterwards.
  std::string roomy, grown;
  size_t roomy_result = 0, grown_result = 0, grown_capacity = 0;
  // Caller storage of exactly the size, one byte short, and half: packed in place or grown.
  std::vector<std::string> tight;
};

struct Recorder {
  quire_buffer base;
  std::vector<std::string> *appends;
};

void record(quire_buffer *buffer, size_t len, const uint8_t *data) {
  auto *recorder = reinterpret_cast<Recorder *>(buffer);
  recorder->appends->emplace_back(reinterpret_cast<const char *>(data), len);
}

Encoded encode(const quire_message *tree) {
  Encoded e;
  e.size = quire_message_get_packed_size(tree);
  e.packed.assign(e.size + 16, '\xAA');
  e.pack_result = quire_message_pack(tree, reinterpret_cast<uint8_t *>(e.packed.data()));
  Recorder recorder{{record}, &e.appends};
  e.sink_result = quire_message_pack_to_buffer(tree, &recorder.base);

  std::vector<uint8_t> storage(e.size + 8, 0xAA);
  storage[0] = 'x';
  quire_buffer_simple roomy = {
      {quire_buffer_simple_append}, storage.size(), 1, storage.data(), 0, nullptr};
  e.roomy_result = quire_message_pack_to_buffer(tree, &roomy.base);
  e.roomy.assign(reinterpret_cast<const char *>(storage.data()), storage.size());
  EXPECT_EQ(roomy.len, 1 + e.roomy_result);
  EXPECT_FALSE(roomy.owns_data);

  uint8_t small[16];
  quire_buffer_simple grown = {{quire_buffer_simple_append}, sizeof small, 0, small, 0, nullptr};
  e.grown_result = quire_message_pack_to_buffer(tree, &grown.base);
  e.grown.assign(reinterpret_cast<const char *>(grown.data), grown.len);
  e.grown_capacity = grown.capacity;
  if (grown.owns_data) std::free(grown.data);

  // Storage of its own heap block each, so that a write past its end is caught.
  for (const size_t capacity : {e.size, e.size - (e.size != 0 ? 1 : 0), e.size / 2}) {
    std::vector<uint8_t> exact(capacity);
    quire_buffer_simple sink = {
        {quire_buffer_simple_append}, capacity, 0, exact.data(), 0, nullptr};
    const size_t result = quire_message_pack_to_buffer(tree, &sink.base);
    EXPECT_EQ(sink.len, result);
    EXPECT_EQ(sink.owns_data != 0, e.size > capacity);
    e.tight.emplace_back(reinterpret_cast<const char *>(sink.data), sink.len);
    if (sink.owns_data) std::free(sink.data);
  }
  return e;
}

bool has_speed_tables(const quire_message *tree) {
  const quire_message_extras *extras = tree->descriptor->extras;
  return extras != nullptr && extras->speed != nullptr && extras->speed->pack != nullptr;
}

// The root's own pack within bounds, called directly: the sink falls back to appends when it gives
// up, so only this shows a writer that gives up with room to spare. Every room up to the size for
// small trees (each value's and each group's end tag test meets its exact bound somewhere), exact,
// a byte short and half for larger ones; each room a heap block of its own.
void expect_within_exact(const quire_message *tree, const std::string &packed) {
  const quire_speed_tables *speed = tree->descriptor->extras->speed;
  if (speed->size <= offsetof(quire_speed_tables, pack_within) || speed->pack_within == nullptr)
    return;
  const size_t size = packed.size();
  std::vector<size_t> rooms = {size, size / 2};
  if (size != 0) rooms.push_back(size - 1);
  if (size <= 512)
    for (size_t room = 0; room < size; ++room)
      rooms.push_back(room);
  for (const size_t room : rooms) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[room]);
    const size_t written = speed->pack_within(tree, out.get(), out.get() + room);
    if (room < size) {
      ASSERT_EQ(written, QUIRE_SPEED_NO_ROOM) << "room " << room << " of " << size;
    } else {
      ASSERT_EQ(written, size);
      ASSERT_EQ(std::string(reinterpret_cast<const char *>(out.get()), size), packed);
    }
  }
}

void expect_paths_agree(quire_message *tree, GeneralDescriptors &general) {
  ASSERT_TRUE(has_speed_tables(tree));
  const Encoded fast = encode(tree);
  expect_within_exact(tree, fast.packed.substr(0, fast.size));
  const auto undo = general.swap(tree);
  const Encoded slow = encode(tree);
  for (const auto &[node, descriptor] : undo)
    node->descriptor = descriptor;
  EXPECT_EQ(fast.size, slow.size);
  EXPECT_EQ(fast.pack_result, slow.pack_result);
  EXPECT_EQ(fast.packed, slow.packed);
  EXPECT_EQ(fast.appends, slow.appends);
  EXPECT_EQ(fast.sink_result, slow.sink_result);
  EXPECT_EQ(fast.roomy, slow.roomy);
  EXPECT_EQ(fast.roomy_result, slow.roomy_result);
  EXPECT_EQ(fast.grown, slow.grown);
  EXPECT_EQ(fast.grown_result, slow.grown_result);
  EXPECT_EQ(fast.grown_capacity, slow.grown_capacity);
  EXPECT_EQ(fast.tight, slow.tight);
  EXPECT_EQ(fast.pack_result, fast.size);
  for (const std::string &bytes : fast.tight)
    EXPECT_EQ(bytes, fast.packed.substr(0, fast.size));
}

// Records the blocks a free hands back, in order, and keeps them: the tree stays readable, so it
// can be freed again down the other path.
struct ReleaseTrace {
  quire_allocator allocator{nullptr, forget, this};
  std::vector<void *> released;

  static void forget(void *context, void *block) {
    static_cast<ReleaseTrace *>(context)->released.push_back(block);
  }
};

// Frees the tree with its generated release and again with the general walk; both must hand back
// the same blocks in the same order. The tree is then released for real.
void expect_frees_agree(quire_message *tree, GeneralDescriptors &general) {
  ASSERT_NE(tree->descriptor->extras->speed->release_fields, nullptr);
  std::vector<std::pair<quire_message *, const quire_message_descriptor *>> nodes;
  std::vector<quire_message *> stack = {tree};
  while (!stack.empty()) {
    quire_message *m = stack.back();
    stack.pop_back();
    nodes.emplace_back(m, m->descriptor);
    for_each_child(m, [&](quire_message *child) { stack.push_back(child); });
  }
  ReleaseTrace fast, slow;
  quire_message_free_unpacked(tree, &fast.allocator);
  for (const auto &[node, descriptor] : nodes) {
    EXPECT_EQ(node->descriptor, nullptr);
    node->descriptor = general.of(descriptor);
  }
  quire_message_free_unpacked(tree, &slow.allocator);
  EXPECT_EQ(fast.released, slow.released);
  for (const auto &[node, descriptor] : nodes)
    node->descriptor = descriptor;
  quire_message_free_unpacked(tree, nullptr);
}

template <class T>
T pick(Random &random, std::initializer_list<T> values) {
  return values.begin()[random() % values.size()];
}

// Bends a tree into shapes the encoders accept but a decoder never produces. Ownership stays
// intact: whatever a change drops is released, so the tree still frees cleanly.
void bend(quire_message *m, Random &random) {
  const quire_message_descriptor *d = m->descriptor;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    if (random() % 4 != 0) continue;
    const bool selected = !is_oneof(f) || at<uint32_t>(m, f.presence_offset) == f.number;
    if (f.label == QUIRE_LABEL_REPEATED) {
      if (f.type != QUIRE_TYPE_STRING) continue;
      const size_t count = at<size_t>(m, f.presence_offset);
      char **texts = at<char **>(m, f.offset);
      for (size_t j = 0; j < count; ++j) {
        if (random() % 2 == 0) continue;
        std::free(texts[j]);
        texts[j] = nullptr;
      }
      continue;
    }
    if (!selected) continue;
    if (f.label == QUIRE_LABEL_OPTIONAL && !is_oneof(f) && f.type != QUIRE_TYPE_STRING &&
        f.type != QUIRE_TYPE_MESSAGE && random() % 2 == 0) {
      at<uint32_t>(m, f.presence_offset) = pick<uint32_t>(random, {0u, 1u, 2u, 0x80000000u});
      continue;
    }
    switch (f.type) {
      case QUIRE_TYPE_BOOL:
        at<int32_t>(m, f.offset) = pick<int32_t>(random, {2, -1, 0});
        break;
      case QUIRE_TYPE_INT32:
      case QUIRE_TYPE_ENUM:
        at<int32_t>(m, f.offset) =
            pick<int32_t>(random, {-1, std::numeric_limits<int32_t>::min(), 0});
        break;
      // Only the high half set: a run of optional fields tested together must still see them.
      case QUIRE_TYPE_INT64:
      case QUIRE_TYPE_SINT64:
      case QUIRE_TYPE_SFIXED64:
      case QUIRE_TYPE_UINT64:
      case QUIRE_TYPE_FIXED64:
        at<int64_t>(m, f.offset) =
            pick<int64_t>(random, {int64_t{1} << 32, std::numeric_limits<int64_t>::min(), 0});
        break;
      case QUIRE_TYPE_FLOAT:
        at<float>(m, f.offset) = pick<float>(random, {-0.0f, std::nanf(""), -std::nanf("")});
        break;
      case QUIRE_TYPE_DOUBLE:
        at<double>(m, f.offset) = pick<double>(random, {-0.0, std::nan(""), -std::nan("")});
        break;
      case QUIRE_TYPE_STRING: {
        char *&text = at<char *>(m, f.offset);
        if (text != f.default_value) std::free(text);
        text = random() % 2 == 0 ? nullptr
                                 : const_cast<char *>(static_cast<const char *>(f.default_value));
        break;
      }
      default:
        // A oneof whose member owns nothing can be pointed at a number none of its members has.
        if (is_oneof(f) && f.type != QUIRE_TYPE_BYTES && f.type != QUIRE_TYPE_MESSAGE)
          at<uint32_t>(m, f.presence_offset) = 0x7FFFFFFFu;
        break;
    }
  }
  if (random() % 3 == 0) {
    const uint32_t count = 1 + static_cast<uint32_t>(random() % 3);
    auto *records = static_cast<quire_unknown_field *>(
        std::malloc(sizeof(quire_unknown_field) * (m->unknown_field_count + count)));
    if (m->unknown_field_count != 0)
      std::memcpy(records, m->unknown_fields, sizeof(quire_unknown_field) * m->unknown_field_count);
    std::free(m->unknown_fields);
    for (uint32_t j = 0; j < count; ++j) {
      quire_unknown_field &r = records[m->unknown_field_count + j];
      r.tag = pick<uint32_t>(random, {1000u, 15u, 16u, 0x1FFFFFFFu, 0xFFFFFFFFu});
      r.wire_type = pick<uint32_t>(random, {0u, 1u, 2u, 5u});
      r.len = random() % 6;
      r.data = r.len == 0 ? nullptr : static_cast<uint8_t *>(std::malloc(r.len));
      for (size_t k = 0; k < r.len; ++k)
        r.data[k] = static_cast<uint8_t>(random());
    }
    m->unknown_fields = records;
    m->unknown_field_count += count;
  }
  for_each_child(m, [&](quire_message *child) { bend(child, random); });
}

std::vector<const quire_message_descriptor *> types() {
  std::vector<const quire_message_descriptor *> all = quire_test::tree_roots();
  // The group schema, unless the shared roots carry it already.
  if (std::find(all.begin(), all.end(), &qt__p2__groups__Outer_descriptor) == all.end())
    all.push_back(&qt__p2__groups__Outer_descriptor);
  return all;
}

class SpeedTables : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(SpeedTables, RandomAndBentTreesEncodeAndFreeAsTheGeneralWalksDo) {
  const quire_message_descriptor *d = GetParam();
  Random random(0x5bee0000u ^ std::hash<std::string>{}(d->name));
  GeneralDescriptors general;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i));
    quire_message *tree = quire_test::random_tree(d, random, 3);
    expect_paths_agree(tree, general);
    bend(tree, random);
    expect_paths_agree(tree, general);
    expect_frees_agree(tree, general);
    if (HasFailure()) return;
  }
}

TEST_P(SpeedTables, WhatMutatedInputsDecodeToEncodesAndFreesAsTheGeneralWalksDo) {
  const quire_message_descriptor *d = GetParam();
  Random random(0x3a7e0000u ^ std::hash<std::string>{}(d->name));
  GeneralDescriptors general;
  int decoded = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(std::string(d->name) + " input " + std::to_string(i));
    quire_message *tree = quire_test::random_tree(d, random, 3);
    std::string bytes(quire_message_get_packed_size(tree), '\0');
    quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
    quire_message_free_unpacked(tree, nullptr);
    quire_test::mutate_input(bytes, random);
    quire_message *again = quire_message_unpack(d, nullptr, bytes.size(),
                                                reinterpret_cast<const uint8_t *>(bytes.data()));
    if (again == nullptr) continue;
    ++decoded;
    expect_paths_agree(again, general);
    expect_frees_agree(again, general);
    if (HasFailure()) return;
  }
  EXPECT_GT(decoded, 0);
}

INSTANTIATE_TEST_SUITE_P(Schemas, SpeedTables, testing::ValuesIn(types()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           std::string name = info.param->c_name;
                           for (char &c : name) {
                             if (c == '_') c = 'x';
                           }
                           return name;
                         });

// Tables the library must not call: an extras record or tables too short to hold the member.
[[noreturn]] uint64_t refuse_size(const quire_message *) {
  std::abort();
}
[[noreturn]] size_t refuse_pack(const quire_message *, uint8_t *) {
  std::abort();
}
[[noreturn]] void refuse_release(quire_message *, const quire_allocator *) {
  std::abort();
}
[[noreturn]] size_t refuse_pack_within(const quire_message *, uint8_t *, uint8_t *) {
  std::abort();
}

TEST(SpeedTablesAbsent, ShortOrMissingRecordsKeepTheGeneralPath) {
  Random random(7);
  quire_message *tree = quire_test::random_tree(&qt__p2__Everything_descriptor, random, 2);
  const Encoded expected = encode(tree);

  const quire_speed_tables refusing = {static_cast<uint32_t>(sizeof(quire_speed_tables)),
                                       refuse_size,
                                       refuse_pack,
                                       nullptr,
                                       refuse_release,
                                       refuse_pack_within};
  const quire_speed_tables too_short = {static_cast<uint32_t>(sizeof(uint32_t)),
                                        refuse_size,
                                        refuse_pack,
                                        nullptr,
                                        refuse_release,
                                        refuse_pack_within};
  // Written by a generator that knew the encoders and not the release: freeing keeps the walk.
  const quire_speed_tables without_release = {
      static_cast<uint32_t>(offsetof(quire_speed_tables, release_fields)),
      refuse_size,
      refuse_pack,
      nullptr,
      refuse_release,
      refuse_pack_within};
  // Written by a generator that packed only after measuring: the memory sink measures and packs.
  quire_speed_tables without_within = *qt__p2__Everything_descriptor.extras->speed;
  without_within.size = static_cast<uint32_t>(offsetof(quire_speed_tables, pack_within));
  without_within.pack_within = refuse_pack_within;
  const quire_message_extras within_too_short = {
      static_cast<uint32_t>(sizeof(quire_message_extras)), &without_within, nullptr, nullptr};
  const quire_message_extras release_too_short = {
      static_cast<uint32_t>(sizeof(quire_message_extras)), &without_release, nullptr, nullptr};
  const quire_message_extras short_extras = {static_cast<uint32_t>(sizeof(uint32_t)), &refusing,
                                             nullptr, nullptr};
  const quire_message_extras short_tables = {static_cast<uint32_t>(sizeof(quire_message_extras)),
                                             &too_short, nullptr, nullptr};
  const quire_message_extras no_tables = {static_cast<uint32_t>(sizeof(quire_message_extras)),
                                          nullptr, nullptr, nullptr};
  for (const quire_message_extras *extras :
       {static_cast<const quire_message_extras *>(nullptr), &short_extras, &short_tables,
        &no_tables, &within_too_short}) {
    quire_message_descriptor copy = qt__p2__Everything_descriptor;
    copy.extras = extras;
    const quire_message_descriptor *original = tree->descriptor;
    tree->descriptor = &copy;
    const Encoded got = encode(tree);
    tree->descriptor = original;
    EXPECT_EQ(got.size, expected.size);
    EXPECT_EQ(got.packed, expected.packed);
    EXPECT_EQ(got.appends, expected.appends);
    EXPECT_EQ(got.roomy, expected.roomy);
    EXPECT_EQ(got.tight, expected.tight);
  }
  quire_message_free_unpacked(tree, nullptr);
  for (const quire_message_extras *extras : {&short_extras, &short_tables, &release_too_short}) {
    quire_message_descriptor copy = qt__p2__Everything_descriptor;
    copy.extras = extras;
    Random again(7);
    quire_message *freed = quire_test::random_tree(&qt__p2__Everything_descriptor, again, 2);
    freed->descriptor = &copy;
    quire_message_free_unpacked(freed, nullptr);
  }
}

}  // namespace

namespace {

// The generated code sizes varints arithmetically and writes them by cases: at both ends of every
// bit width, the size must be the count of bytes written, and the bytes must read back.
TEST(SpeedTablesVarints, SizeIsWhatTheWriterWritesAtEveryWidth) {
  std::vector<uint64_t> values = {0};
  for (int bits = 1; bits <= 64; ++bits) {
    values.push_back(uint64_t{1} << (bits - 1));
    values.push_back(bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1);
  }
  for (const uint64_t v : values) {
    SCOPED_TRACE(v);
    uint8_t out[10];
    const size_t n = quire_speed_write_varint64(v, out);
    ASSERT_TRUE(n >= 1 && n <= sizeof out) << n;
    EXPECT_EQ(quire_speed_varint64_size(v), n);
    uint64_t back = 0;
    // Bounded by the array too: GCC 12 at -O3 cannot tell that n is at most 10, and warns.
    for (size_t i = 0; i < n && i < sizeof out; ++i)
      back |= uint64_t{out[i] & 0x7fu} << (7 * i);
    EXPECT_EQ(back, v);
    EXPECT_EQ(out[n - 1] & 0x80u, 0u);
    if (v <= UINT32_MAX) {
      const auto v32 = static_cast<uint32_t>(v);
      EXPECT_EQ(quire_speed_varint32_size(v32), n);
      EXPECT_EQ(quire_speed_write_varint32(v32, out), n);
      const auto i32 = static_cast<int32_t>(v32);
      // int32 values go on the wire sign-extended to 64 bits.
      const size_t wide = quire_speed_varint64_size(static_cast<uint64_t>(int64_t{i32}));
      EXPECT_EQ(quire_speed_int32_size(i32), wide);
      EXPECT_EQ(quire_speed_write_int32(i32, out), wide);
    }
  }
}

uint8_t g_byte;

// Lengths the tree claims but memory does not hold: the generated size adds them without reading
// them, in 64 bits, prefixes at full width, and saturates instead of wrapping.
TEST(SpeedTablesSizes, LongLengthsAreCountedWholeAndSaturate) {
  qt__p2__Optional optional = qt__p2__Optional_INIT;
  optional.has_f_bytes = 1;
  if (SIZE_MAX > UINT32_MAX) {
    optional.f_bytes = {static_cast<size_t>(uint64_t{1} << 32), &g_byte};
    // Tag 0x82 0x01, a five-byte prefix, the bytes.
    EXPECT_EQ(qt__p2__Optional_get_packed_size(&optional), 2u + 5u + (size_t{1} << 32));
  }

  quire_binary_data blocks[3];
  for (quire_binary_data &block : blocks)
    block = {SIZE_MAX / 2 + 1, &g_byte};
  qt__p2__Repeated repeated = qt__p2__Repeated_INIT;
  repeated.n_f_bytes = 3;
  repeated.f_bytes = blocks;
  EXPECT_EQ(qt__p2__Repeated_get_packed_size(&repeated), SIZE_MAX);

  // Saturation reaches the parent through a nested message.
  optional.f_bytes = blocks[0];
  qt__p2__Optional child = optional;
  optional.f_message = &child;
  EXPECT_EQ(qt__p2__Optional_get_packed_size(&optional), SIZE_MAX);

  // An unknown field's length alone, near the top of the range, must not wrap with its tag added.
  for (size_t claimed : {SIZE_MAX, SIZE_MAX - 2}) {
    qt__p2__Optional holder = qt__p2__Optional_INIT;
    quire_unknown_field record{};
    record.tag = 1;
    record.wire_type = QUIRE_WIRE_TYPE_LENGTH_PREFIXED;
    record.len = claimed;
    record.data = &g_byte;
    holder.base.unknown_field_count = 1;
    holder.base.unknown_fields = &record;
    EXPECT_EQ(qt__p2__Optional_get_packed_size(&holder), SIZE_MAX) << claimed;
  }
}

// Packing within the room left gives up on a claimed length before adding it to anything, so a
// length near the top of the range cannot pass the room test by wrapping.
TEST(SpeedTablesSizes, LongLengthsNeverFitTheRoomLeft) {
  auto within = qt__p2__Optional_descriptor.extras->speed->pack_within;
  ASSERT_NE(within, nullptr);
  uint8_t out[64];
  quire_binary_data huge = {SIZE_MAX - 1, &g_byte};
  qt__p2__Optional optional = qt__p2__Optional_INIT;
  optional.has_f_bytes = 1;
  optional.f_bytes = huge;
  EXPECT_EQ(within(&optional.base, out, out + sizeof out), QUIRE_SPEED_NO_ROOM);
  qt__p2__Optional parent = qt__p2__Optional_INIT;
  parent.f_message = &optional;
  EXPECT_EQ(within(&parent.base, out, out + sizeof out), QUIRE_SPEED_NO_ROOM);

  quire_binary_data blocks[2] = {huge, huge};
  qt__p2__Repeated repeated = qt__p2__Repeated_INIT;
  repeated.n_f_bytes = 2;
  repeated.f_bytes = blocks;
  EXPECT_EQ(
      qt__p2__Repeated_descriptor.extras->speed->pack_within(&repeated.base, out, out + sizeof out),
      QUIRE_SPEED_NO_ROOM);

  quire_unknown_field record{};
  record.tag = 1;
  record.wire_type = QUIRE_WIRE_TYPE_LENGTH_PREFIXED;
  record.len = SIZE_MAX - 2;
  record.data = &g_byte;
  qt__p2__Optional holder = qt__p2__Optional_INIT;
  holder.base.unknown_field_count = 1;
  holder.base.unknown_fields = &record;
  EXPECT_EQ(within(&holder.base, out, out + sizeof out), QUIRE_SPEED_NO_ROOM);
}

// A nested message's prefix is settled after its bytes: where its length crosses a prefix width
// (127/128, 16383/16384) the bytes move up, and in caller storage of exactly the size, or a byte
// less, that move must stay inside it or give way to a grown buffer.
TEST(SpeedTablesSizes, NestedLengthsAcrossPrefixWidthsPackInPlaceExactly) {
  std::vector<uint8_t> payload(20000, 0x5a);
  for (const size_t target : {127u, 128u, 16383u, 16384u}) {
    for (size_t length = target - 6; length <= target; ++length) {
      qt__p2__Optional child = qt__p2__Optional_INIT;
      child.has_f_bytes = 1;
      child.f_bytes = {length, payload.data()};
      qt__p2__Optional parent = qt__p2__Optional_INIT;
      parent.f_message = &child;
      // A packed run of `length` bytes, mostly ten-byte elements: its prefix was reserved for
      // fewer bytes than it needs.
      std::vector<int64_t> run(length / 10, -1);
      run.resize(run.size() + length % 10, 1);
      qt__p2__Packed packed = qt__p2__Packed_INIT;
      packed.n_f_int64 = run.size();
      packed.f_int64 = run.data();
      for (const quire_message *m : {&parent.base, &packed.base}) {
        const size_t size = quire_message_get_packed_size(m);
        std::vector<uint8_t> expected(size);
        ASSERT_EQ(quire_message_pack(m, expected.data()), size);
        for (const size_t capacity : {size, size - 1}) {
          SCOPED_TRACE(std::to_string(length) + " in " + std::to_string(capacity));
          std::vector<uint8_t> storage(capacity);
          quire_buffer_simple sink = {
              {quire_buffer_simple_append}, capacity, 0, storage.data(), 0, nullptr};
          EXPECT_EQ(quire_message_pack_to_buffer(m, &sink.base), size);
          EXPECT_EQ(std::vector<uint8_t>(sink.data, sink.data + sink.len), expected);
          EXPECT_EQ(sink.owns_data != 0, capacity < size);
          if (sink.owns_data) std::free(sink.data);
        }
      }
    }
  }
}

}  // namespace

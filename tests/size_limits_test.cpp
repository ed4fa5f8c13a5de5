// Lengths and sizes beyond 32 bits. The trees name byte blocks far larger than the one byte they
// point at; nothing here reads them: the size computation only adds lengths, and the sink below
// keeps the first bytes it is handed and counts the rest without reading them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rich_messages.h"

namespace {

using quire::testing::Rich;
using quire::testing::RichTypes;

uint8_t g_byte;

Rich empty_rich() {
  Rich rich{};
  rich.base.descriptor = &RichTypes::rich;
  return rich;
}

// Keeps the bytes of appends up to 16 bytes long (tags and length prefixes) and counts everything.
struct HeaderSink {
  quire_buffer base{&HeaderSink::append};
  std::vector<uint8_t> headers;
  uint64_t total = 0;

  static void append(quire_buffer *buffer, size_t len, const uint8_t *data) {
    auto *self = reinterpret_cast<HeaderSink *>(buffer);
    if (len <= 16) self->headers.insert(self->headers.end(), data, data + len);
    self->total += len;
  }
};

TEST(SizeLimits, LengthPrefixesAreNeverCut) {
  if (SIZE_MAX <= UINT32_MAX) GTEST_SKIP() << "needs lengths of 2^32 bytes and more";
  struct Row {
    uint64_t len;
    std::vector<uint8_t> header;  // tag of field 25 (implicit bytes) and the length prefix
  };
  const Row rows[] = {
      {0xFFFFFFFFull, {0xCA, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {0x100000000ull, {0xCA, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10}},
      {0x100000001ull, {0xCA, 0x01, 0x81, 0x80, 0x80, 0x80, 0x10}},
      {uint64_t{1} << 40, {0xCA, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.len);
    Rich rich = empty_rich();
    rich.ib = {static_cast<size_t>(row.len), &g_byte};
    const size_t size = quire_message_get_packed_size(&rich.base);
    EXPECT_EQ(size, row.header.size() + row.len);
    EXPECT_TRUE(quire_message_check(&rich.base));
    HeaderSink sink;
    EXPECT_EQ(quire_message_pack_to_buffer(&rich.base, &sink.base), size);
    EXPECT_EQ(sink.total, size);
    EXPECT_EQ(sink.headers, row.header);
  }
}

// Three blocks of half the address space: the encoding exceeds SIZE_MAX on every target (it even
// passes 2^64 where size_t has 64 bits), so no size, check or count may come back small.
TEST(SizeLimits, SizesThatCannotBeCountedSaturate) {
  quire_binary_data blocks[3];
  for (quire_binary_data &block : blocks)
    block = {SIZE_MAX / 2 + 1, &g_byte};
  Rich rich = empty_rich();
  rich.n_rb = 3;
  rich.rb = blocks;
  EXPECT_EQ(quire_message_get_packed_size(&rich.base), SIZE_MAX);
  EXPECT_FALSE(quire_message_check(&rich.base));
  HeaderSink sink;
  EXPECT_EQ(quire_message_pack_to_buffer(&rich.base, &sink.base), SIZE_MAX);

  // The same inside a nested message: the parent's size saturates too.
  Rich parent = empty_rich();
  parent.child = &rich;
  EXPECT_EQ(quire_message_get_packed_size(&parent.base), SIZE_MAX);
  EXPECT_FALSE(quire_message_check(&parent.base));

  // Just below the limit everything still adds up exactly.
  rich.n_rb = 1;
  rich.rb[0].len = 1000;
  EXPECT_EQ(quire_message_get_packed_size(&rich.base), 1u + 2u + 1000u);
  EXPECT_TRUE(quire_message_check(&rich.base));
}

}  // namespace

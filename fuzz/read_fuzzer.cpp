// SPDX-License-Identifier: MIT
// Reads the input (after its first byte, which picks the root type and the size of the reads) as
// a delimited stream through quire_message_read_delimited, and checks for any input:
// - every answer is the one quire_message_unpack_delimited gives at the same position, and the
//   reader stops exactly at the end of each frame it read;
// - the stream ends with QUIRE_OK only where the input ends;
// - the same stream read into quire's arena (where a frame's message takes the one pass) gives the
//   same answers, message and position at every frame;
// - every block comes back, the arena's included.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "counting_allocator.h"
#include "fuzz_checks.h"
#include "schema_roots.h"

namespace {

using quire::fuzzing::fail;

struct Source {
  const uint8_t *data;
  size_t len;
  size_t chunk;
  size_t position = 0;
  static ptrdiff_t read(void *context, uint8_t *buffer, size_t capacity) {
    auto &self = *static_cast<Source *>(context);
    const size_t n = std::min({capacity, self.chunk, self.len - self.position});
    if (n != 0) std::memcpy(buffer, self.data + self.position, n);
    self.position += n;
    return static_cast<ptrdiff_t>(n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input)) return 0;
  const quire_message_descriptor *d = input.root;
  Source source{input.data, input.len, static_cast<size_t>(data[0] / 2 % 17) + 1};
  quire::testing::CountingAllocator allocator;
  quire_arena arena;
  quire_arena_init(&arena, nullptr, 0, allocator.get());
  const quire_allocator in_arena = quire_arena_allocator(&arena);
  for (;;) {
    const size_t start = source.position;
    quire_status status;
    quire_message *message =
        quire_message_read_delimited(d, allocator.get(), Source::read, &source, nullptr, &status);
    Source arena_source{input.data, input.len, source.chunk, start};
    quire_status arena_status;
    const quire_message *arena_message = quire_message_read_delimited(
        d, &in_arena, Source::read, &arena_source, nullptr, &arena_status);
    if (arena_status.code != status.code || arena_status.offset != status.offset ||
        std::strcmp(arena_status.message, status.message) != 0 ||
        arena_source.position != source.position ||
        (arena_message == nullptr) != (message == nullptr) ||
        (message != nullptr && !quire_message_equal(arena_message, message)))
      fail("read", "a read into the arena differs from the same read through the allocator");
    quire_arena_reset(&arena);
    size_t consumed = 0;
    quire_status expected;
    quire_message *reference = quire_message_unpack_delimited(
        d, nullptr, input.len - start, input.data + start, &consumed, nullptr, &expected);
    if (message == nullptr && status.code == QUIRE_OK) {
      if (start != input.len) fail("read", "a clean end before the input ended");
      break;
    }
    if (status.code != expected.code) fail("read", "the reader and the decoder disagree");
    if ((message == nullptr) != (reference == nullptr))
      fail("read", "the reader and the decoder disagree on success");
    if (message != nullptr && !quire_message_equal(message, reference))
      fail("read", "the reader's message differs from the decoder's");
    if (status.offset != expected.offset) fail("read", "the reader places a failure elsewhere");
    quire_message_free_unpacked(message, allocator.get());
    quire_message_free_unpacked(reference, nullptr);
    if (status.code == QUIRE_ERROR_TRUNCATED || status.code == QUIRE_ERROR_MALFORMED) break;
    if (source.position != start + consumed) fail("read", "the reader stopped off the frame end");
  }
  quire_arena_release(&arena);
  if (!allocator.balanced()) fail("read", "the reader lost or freed blocks");
  return 0;
}

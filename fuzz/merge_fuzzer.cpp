// SPDX-License-Identifier: MIT
// Copy, equal, merge and clear on two trees decoded from the input (first byte: the root type;
// second byte: where the input splits into the two messages) and checks what must hold for any
// pair:
// - a copy is equal to its original and encodes to the same bytes;
// - merging B into A gives what decoding A's encoding followed by B's gives;
// - with one allocation failing (chosen by the input) the merge fails cleanly: the destination
//   encodes as before and every block comes back;
// - clearing gives a message equal to a freshly initialised one, and every block comes back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "counting_allocator.h"
#include "fuzz_checks.h"
#include "schema_roots.h"

namespace {

using quire::fuzzing::fail;
using quire::fuzzing::packed;
using quire::testing::CountingAllocator;

quire_message *decode(const quire_message_descriptor *d, const std::vector<uint8_t> &bytes) {
  return quire_message_unpack(d, nullptr, bytes.size(), bytes.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input) || input.len < 2) return 0;
  const quire_message_descriptor *d = input.root;
  const uint8_t fail_choice = input.data[0];
  const size_t split = (input.len - 1) * input.data[1] / 256;
  const uint8_t *rest = input.data + 2;
  const size_t rest_len = input.len - 2;
  const size_t first = split < rest_len ? split : rest_len;
  quire_message *a = quire_message_unpack(d, nullptr, first, rest);
  quire_message *b = quire_message_unpack(d, nullptr, rest_len - first, rest + first);
  if (a == nullptr || b == nullptr) {
    quire_message_free_unpacked(a, nullptr);
    quire_message_free_unpacked(b, nullptr);
    return 0;
  }
  const std::vector<uint8_t> bytes_a = packed(a), bytes_b = packed(b);

  CountingAllocator allocator;
  quire_message *copy = quire_message_copy(a, allocator.get());
  if (copy == nullptr) fail("merge", "a copy failed with memory to spare");
  if (!quire_message_equal(copy, a) || packed(copy) != bytes_a)
    fail("merge", "a copy differs from its original");

  // One allocation of the merge fails: nothing changes.
  CountingAllocator failing;
  quire_message *destination = quire_message_copy(a, failing.get());
  if (destination == nullptr) fail("merge", "a copy failed with memory to spare");
  failing.fail_at(failing.calls() + 1 + fail_choice % 16);
  if (!quire_message_merge(destination, b, failing.get())) {
    if (packed(destination) != bytes_a || !quire_message_equal(destination, a))
      fail("merge", "a failed merge changed its destination");
  }
  quire_message_free_unpacked(destination, failing.get());
  if (!failing.balanced()) fail("merge", "a merge with a failed allocation lost or freed blocks");

  if (!quire_message_merge(copy, b, allocator.get()))
    fail("merge", "a merge failed with memory to spare");
  std::vector<uint8_t> both = bytes_a;
  both.insert(both.end(), bytes_b.begin(), bytes_b.end());
  quire_message *decoded = decode(d, both);
  if (decoded == nullptr) fail("merge", "the two encodings in a row do not decode");
  if (!quire_message_equal(copy, decoded))
    fail("merge", "a merge differs from decoding the two encodings in a row");
  quire_message_free_unpacked(decoded, nullptr);

  quire_message_clear(copy, allocator.get());
  std::vector<unsigned char> fresh(d->instance_size);
  quire_message_init(d, fresh.data());
  if (!quire_message_equal(copy, reinterpret_cast<const quire_message *>(fresh.data())))
    fail("merge", "a cleared message differs from an initialised one");
  if (allocator.live() != 1) fail("merge", "clear kept blocks");
  quire_message_free_unpacked(copy, allocator.get());
  if (!allocator.balanced()) fail("merge", "copy, merge or clear lost or freed blocks");

  quire_message_free_unpacked(a, nullptr);
  quire_message_free_unpacked(b, nullptr);
  return 0;
}

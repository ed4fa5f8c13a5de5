// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as a root type of the test schemas through their generated descriptors
// (schema_roots.h) and checks what must hold for any input:
// - a failed decode returns every block it allocated, exactly once;
// - a decoded tree keeps every invariant (fuzz_checks.h) and references nothing in the input: the
//   input lives in its own heap block, released before the tree is examined, so ASan reports any
//   reference into it;
// - the input is not written;
// - freeing the tree returns every block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_checks.h"
#include "schema_roots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using quire::fuzzing::fail;
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input)) return 0;

  uint8_t *copy = new uint8_t[input.len + 1];
  std::memcpy(copy, input.data, input.len);
  quire::testing::CountingAllocator allocator;
  quire_message *message = quire_message_unpack(input.root, allocator.get(), input.len, copy);
  if (std::memcmp(copy, input.data, input.len) != 0)
    fail("generated", "the decoder wrote its input");
  delete[] copy;
  if (message == nullptr) {
    if (!allocator.balanced()) fail("generated", "a failed decode kept or double-freed blocks");
    return 0;
  }
  const std::string failure = quire::fuzzing::decoded_tree_failure(message);
  if (!failure.empty()) fail("generated", failure);
  quire_message_free_unpacked(message, allocator.get());
  if (!allocator.balanced())
    fail("generated", "freeing a decoded tree kept or double-freed blocks");
  return 0;
}

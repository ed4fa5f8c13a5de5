// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as a root type of the test schemas through their generated descriptors
// (schema_roots.h) and checks what must hold for any input:
// - a failed decode returns every block it allocated, exactly once;
// - a decoded tree keeps every invariant (fuzz_checks.h) and references nothing in the input: the
//   input lives in its own heap block, released before the tree is examined, so ASan reports any
//   reference into it;
// - the input is not written;
// - both printers take every decoded tree: the text format always succeeds (unknown fields
//   included), JSON succeeds unless a string holds invalid UTF-8, and a failure says why;
// - freeing the tree returns every block.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "schema_roots.h"

namespace {

// Counts what a printer hands over and keeps nothing; the last byte is read so that ASan sees any
// pointer outside the printer's block.
struct CountingSink {
  quire_buffer base{append};
  size_t len = 0;
  static void append(quire_buffer *buffer, size_t len, const uint8_t *data) {
    auto *sink = reinterpret_cast<CountingSink *>(buffer);
    if (len == 0) return;
    volatile uint8_t last = data[len - 1];
    (void)last;
    sink->len += len;
  }
};

void check_printers(const quire_message *message, bool single_line) {
  using quire::fuzzing::fail;
  CountingSink text;
  quire_text_options text_options = {};
  text_options.print_unknown_fields = 1;
  text_options.single_line = single_line;
  quire_status status;
  if (!quire_text_print(message, &text.base, &text_options, &status))
    fail("generated", std::string("the text printer refused a decoded tree: ") + status.message);
  CountingSink json;
  quire_json_options json_options = {};
  json_options.emit_defaults = single_line;
  if (quire_json_print(message, &json.base, &json_options, &status)) {
    if (status.code != QUIRE_OK) fail("generated", "JSON printed with a failure status");
  } else if (status.code != QUIRE_ERROR_INVALID_MESSAGE ||
             std::strstr(status.message, "UTF-8") == nullptr) {
    fail("generated", std::string("the JSON printer refused a decoded tree: ") + status.message);
  }
}

}  // namespace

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
  check_printers(message, (input.len & 1) != 0);
  quire_message_free_unpacked(message, allocator.get());
  if (!allocator.balanced())
    fail("generated", "freeing a decoded tree kept or double-freed blocks");
  return 0;
}

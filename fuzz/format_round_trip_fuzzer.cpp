// SPDX-License-Identifier: MIT
// Decode -> print -> parse -> print, in JSON and in the text format: whatever quire's printers
// write, quire's parsers accept, and the tree they build prints to the same text again (the
// printers are deterministic and tell every value apart, so equal texts mean equal trees as far as
// the format carries them; the differential tests hold the printed values to libprotobuf's).
//
// Input: a root byte (schema_roots.h kRoots, picked by bits 0 and 7; bits 1 to 6 pick the
// options below), then the encoded message. A print may refuse a tree (a string that is not UTF-8
// in JSON, a field JSON cannot name); it must then say why. Every block, the printers' and
// parsers' temporaries included, comes from one counting allocator, which must balance at the end.
#include <cstdint>
#include <string>
#include <string_view>

#include "counting_allocator.h"
#include "fuzz_checks.h"
#include "schema_roots.h"

namespace {

constexpr const char *kTarget = "format_round_trip";

// Options from the bits of the root byte above the root choice.
enum : uint8_t {
  kEmitDefaults = 1 << 1,
  kProtoNames = 1 << 2,
  kEnumsAsInts = 1 << 3,
  kIndent = 1 << 4,
  kSingleLine = 1 << 5,
  kRegistry = 1 << 6,
};

struct Sink {
  explicit Sink(const quire_allocator *allocator)
      : buffer{{quire_buffer_simple_append}, 0, 0, nullptr, 0, allocator} {}
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;
  ~Sink() {
    if (buffer.owns_data) buffer.allocator->free(buffer.allocator->context, buffer.data);
  }
  std::string_view text() const {
    return {reinterpret_cast<const char *>(buffer.data), buffer.len};
  }
  quire_buffer_simple buffer;
};

// One format's round trip. `print(tree, sink, status)` and `parse(text, status)` with the
// options of this input.
template <class Print, class Parse>
void round_trip(const char *format, const quire_message *tree,
                quire::testing::CountingAllocator &allocator, Print print, Parse parse) {
  quire_status status{};
  Sink first(allocator.get());
  if (!print(tree, &first.buffer.base, &status)) {
    if (status.code == QUIRE_OK || status.message[0] == '\0')
      quire::fuzzing::fail(kTarget, std::string(format) + ": a failed print without a reason");
    return;
  }
  if (status.code != QUIRE_OK)
    quire::fuzzing::fail(kTarget, std::string(format) + ": a successful print reports a failure");
  quire_message *parsed = parse(first.text(), &status);
  if (parsed == nullptr) {
    quire::fuzzing::fail(kTarget, std::string(format) + " parse refuses what print wrote: " +
                                      status.message + "\n" + std::string(first.text()));
  }
  const std::string failure = quire::fuzzing::decoded_tree_failure(parsed);
  if (!failure.empty()) quire::fuzzing::fail(kTarget, std::string(format) + ": " + failure);
  Sink second(allocator.get());
  const bool again = print(parsed, &second.buffer.base, &status);
  quire_message_free_unpacked(parsed, allocator.get());
  if (!again || first.text() != second.text()) {
    quire::fuzzing::fail(kTarget, std::string(format) + ": the parsed tree prints differently:\n" +
                                      std::string(first.text()) + "\n" +
                                      std::string(second.text()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input)) return 0;
  const uint8_t flags = data[0];
  quire::testing::CountingAllocator allocator;
  quire_message *tree = quire_message_unpack(input.root, allocator.get(), input.len, input.data);
  if (tree == nullptr) return 0;
  const quire_message_descriptor *const *registry = quire::fuzzing::kRootDescriptors.data();
  const size_t registry_count = flags & kRegistry ? quire::fuzzing::kRootCount : 0;
  const quire_message_descriptor *root = input.root;

  quire_json_options json = {};
  json.types = registry;
  json.type_count = registry_count;
  json.emit_defaults = (flags & kEmitDefaults) != 0;
  json.proto_names = (flags & kProtoNames) != 0;
  json.enums_as_ints = (flags & kEnumsAsInts) != 0;
  json.indent = flags & kIndent ? 2 : 0;
  json.allocator = allocator.get();
  round_trip(
      "JSON", tree, allocator,
      [&](const quire_message *message, quire_buffer *sink, quire_status *status) {
        return quire_json_print(message, sink, &json, status);
      },
      [&](std::string_view text, quire_status *status) {
        return quire_json_parse(root, allocator.get(), text.size(), text.data(), &json, status);
      });

  quire_text_options text = {};
  text.types = registry;
  text.type_count = registry_count;
  text.single_line = (flags & kSingleLine) != 0;
  text.allocator = allocator.get();
  round_trip(
      "text", tree, allocator,
      [&](const quire_message *message, quire_buffer *sink, quire_status *status) {
        return quire_text_print(message, sink, &text, status);
      },
      [&](std::string_view in, quire_status *status) {
        return quire_text_parse(root, allocator.get(), in.size(), in.data(), &text, status);
      });

  quire_message_free_unpacked(tree, allocator.get());
  if (!allocator.balanced()) quire::fuzzing::fail(kTarget, "the round trips leak or free twice");
  return 0;
}

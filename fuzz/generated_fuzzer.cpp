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
// - the generated encode functions and the general walk give the same size and bytes, and
//   pack_to_buffer into storage of exactly that size (or a byte less) the same bytes again;
// - the decoder driven by the decode tables and the general decoder give the same tree, status and
//   allocator calls (decode_paths.h), and into quire's arena (the one-pass decoder first) the same
//   tree and status, a failure leaving the arena as it was;
// - the generated release and the general free hand back the same blocks in the same order;
// - freeing the tree returns every block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode_paths.h"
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

// Every node of the tree, parents before children.
void collect(quire_message *m, std::vector<quire_message *> &nodes) {
  nodes.push_back(m);
  const quire_message_descriptor *d = m->descriptor;
  for (uint32_t i = 0; i < d->field_count; ++i) {
    const quire_field_descriptor &f = d->fields[i];
    if (f.type != QUIRE_TYPE_MESSAGE) continue;
    char *base = reinterpret_cast<char *>(m);
    if (f.label == QUIRE_LABEL_REPEATED) {
      const size_t count = *reinterpret_cast<size_t *>(base + f.presence_offset);
      quire_message **array = *reinterpret_cast<quire_message ***>(base + f.offset);
      for (size_t j = 0; j < count; ++j)
        if (array[j] != nullptr) collect(array[j], nodes);
      continue;
    }
    if ((f.flags & QUIRE_FIELD_FLAG_ONEOF) != 0 &&
        *reinterpret_cast<uint32_t *>(base + f.presence_offset) != f.number)
      continue;
    if (quire_message *child = *reinterpret_cast<quire_message **>(base + f.offset))
      collect(child, nodes);
  }
}

std::string encoded(const quire_message *m) {
  std::string bytes(quire_message_get_packed_size(m), '\0');
  bytes.resize(quire_message_pack(m, reinterpret_cast<uint8_t *>(bytes.data())));
  return bytes;
}

// pack_to_buffer into caller storage of exactly the packed size packs there, within bounds; a
// byte less makes the sink grow. Each storage is its own heap block, so ASan sees a write past it.
bool sink_agrees(const quire_message *m, const std::string &bytes) {
  for (const size_t capacity : {bytes.size(), bytes.size() - (bytes.empty() ? 0 : 1)}) {
    std::vector<uint8_t> storage(capacity);
    quire_buffer_simple sink = {
        {quire_buffer_simple_append}, capacity, 0, storage.data(), 0, nullptr};
    const size_t n = quire_message_pack_to_buffer(m, &sink.base);
    const bool same = n == bytes.size() && sink.len == n &&
                      (n == 0 || std::memcmp(sink.data, bytes.data(), n) == 0);
    if (sink.owns_data) std::free(sink.data);
    if (!same) return false;
  }
  return true;
}

// A copy of a generated descriptor without extras, which takes the general walks.
const quire_message_descriptor *general_of(const quire_message_descriptor *descriptor) {
  static std::map<const quire_message_descriptor *, std::unique_ptr<quire_message_descriptor>>
      general;
  auto &copy = general[descriptor];
  if (!copy) {
    copy = std::make_unique<quire_message_descriptor>(*descriptor);
    copy->extras = nullptr;
  }
  return copy.get();
}

// The tree encoded once as generated and once with every descriptor swapped for its general copy.
bool paths_agree(quire_message *message) {
  const std::string fast = encoded(message);
  if (!sink_agrees(message, fast)) return false;
  std::vector<quire_message *> nodes;
  collect(message, nodes);
  std::vector<const quire_message_descriptor *> originals;
  for (quire_message *node : nodes) {
    originals.push_back(node->descriptor);
    node->descriptor = general_of(node->descriptor);
  }
  const std::string slow = encoded(message);
  for (size_t i = 0; i < nodes.size(); ++i)
    nodes[i]->descriptor = originals[i];
  return fast == slow;
}

// Records the blocks a free hands back and keeps them, so the tree can be freed once more.
struct ReleaseTrace {
  quire_allocator allocator{nullptr, forget, this};
  std::vector<void *> released;
  static void forget(void *context, void *block) {
    static_cast<ReleaseTrace *>(context)->released.push_back(block);
  }
};

// Frees the tree as generated and then down the general walk, both into a trace; afterwards the
// tree is whole again (a free writes only the descriptor words) for the real release.
bool frees_agree(quire_message *message) {
  std::vector<quire_message *> nodes;
  collect(message, nodes);
  std::vector<const quire_message_descriptor *> originals;
  for (quire_message *node : nodes)
    originals.push_back(node->descriptor);
  ReleaseTrace fast, slow;
  quire_message_free_unpacked(message, &fast.allocator);
  for (size_t i = 0; i < nodes.size(); ++i)
    nodes[i]->descriptor = general_of(originals[i]);
  quire_message_free_unpacked(message, &slow.allocator);
  for (size_t i = 0; i < nodes.size(); ++i)
    nodes[i]->descriptor = originals[i];
  return fast.released == slow.released;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using quire::fuzzing::fail;
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input)) return 0;

  static quire::testing::GeneralDescriptors general;
  const std::string paths =
      quire::testing::decode_paths_difference(input.root, general, input.data, input.len);
  if (!paths.empty())
    fail("generated", "the decode tables and the general decoder disagree: " + paths);
  // Into quire's arena, with room and with a pool of one or two blocks, chosen by the input.
  const std::string arena_paths = quire::testing::arena_paths_difference(
      input.root, general, input.data, input.len, 0, input.len % 3 == 0 ? SIZE_MAX : input.len % 3);
  if (!arena_paths.empty())
    fail("generated", "the one-pass decoder and the general decoder disagree: " + arena_paths);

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
  if (!paths_agree(message))
    fail("generated", "the generated encoders and the general walk disagree");
  if (!frees_agree(message))
    fail("generated", "the generated release and the general free disagree");
  quire_message_free_unpacked(message, allocator.get());
  if (!allocator.balanced())
    fail("generated", "freeing a decoded tree kept or double-freed blocks");
  return 0;
}

// SPDX-License-Identifier: MIT
// The JSON and text parsers against libprotobuf's (util::JsonStringToMessage, TextFormat::Parser)
// on the same text, as one of the root types of the test schemas (schema_roots.h kRoots,
// picked by bits 0 and 7 of the first byte; bits 1 and 2 are the parse options (kIgnoreUnknown,
// kRegistry); the rest is the text). What must hold for every input:
// 1. A failed parse returns every block it took, and reports a code, a reason and an offset within
//    the input; a successful one reports QUIRE_OK and returns a tree that keeps every invariant of
//    a decoded tree (fuzz_checks.h) and returns every block when released.
// 2. quire accepts nothing that libprotobuf refuses, except for the named allowances of the target.
//    quire refusing what libprotobuf accepts is intended strictness (see docs/formats.md), counted.
// 3. When both accept, quire's tree packs to bytes that libprotobuf reads as the same values as its
//    own parse of the text (after a trip through its own bytes, which settles repeated map keys).
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "counting_allocator.h"
#include "fuzz_checks.h"
#include "schema_roots.h"

namespace quire::fuzzing {

namespace pb = google::protobuf;

struct FormatStats {
  const char *target = "";
  size_t inputs = 0, both_accept = 0, both_reject = 0, only_libprotobuf = 0, allowed = 0;
  size_t peer_unreadable = 0;  // both accept, and libprotobuf cannot read back its own bytes
  ~FormatStats() {
    if (std::getenv("QUIRE_FUZZ_STATS") == nullptr) return;
    std::fprintf(
        stderr,
        "%s: %zu inputs, %zu accepted by both, %zu rejected by both, %zu accepted by "
        "libprotobuf only (intended strictness), %zu accepted by quire only (allowances), %zu "
        "not compared (libprotobuf cannot read its own bytes)\n",
        target, inputs, both_accept, both_reject, only_libprotobuf, allowed, peer_unreadable);
  }
};

inline bool same_values(const pb::Message &a, const pb::Message &b, std::string *report) {
  pb::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  pb::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  differencer.ReportDifferencesToString(report);
  return differencer.Compare(a, b);
}

inline const pb::Message &prototype_of(const quire_message_descriptor *root) {
  const pb::Descriptor *descriptor =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(root->name);
  if (descriptor == nullptr) std::abort();
  return *pb::MessageFactory::generated_factory()->GetPrototype(descriptor);
}

// Whether every required field that `partial` (libprotobuf's parse, required fields unchecked)
// lacks has a generated default in quire's descriptors: quire then takes the default, as when
// decoding, where libprotobuf refuses the message. False when nothing is missing.
inline bool only_defaulted_required_missing(const pb::Message &partial,
                                            const quire_message_descriptor *root) {
  std::vector<std::string> paths;
  partial.FindInitializationErrors(&paths);
  if (paths.empty()) return false;
  for (const std::string &path : paths) {
    const pb::Descriptor *type = partial.GetDescriptor();
    const quire_message_descriptor *quire_type = root;
    const quire_field_descriptor *field = nullptr;
    for (size_t start = 0; start <= path.size();) {
      if (field != nullptr) {
        // Only the last name of the path is the missing field; the ones before hold messages.
        if (field->type != QUIRE_TYPE_MESSAGE || type == nullptr) return false;
        quire_type = static_cast<const quire_message_descriptor *>(field->type_descriptor);
      }
      size_t end = path.find('.', start);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(start, std::min(end, path.find('[', start)) - start);
      const pb::FieldDescriptor *peer_field = type->FindFieldByName(name);
      if (peer_field == nullptr) return false;
      field = quire_message_descriptor_get_field(quire_type,
                                                 static_cast<uint32_t>(peer_field->number()));
      if (field == nullptr) return false;
      type = peer_field->message_type();
      start = end + 1;
    }
    if (field == nullptr || field->label != QUIRE_LABEL_REQUIRED || field->default_value == nullptr)
      return false;
  }
  return true;
}

// Parse options from the bits of the root byte above the root choice. A target applies those its
// format has, to quire and libprotobuf alike.
enum : uint8_t {
  kIgnoreUnknown = 1 << 1,
  kRegistry = 1 << 2,
};

// The registry a parse gets with kRegistry (the schemas hold no Any: it is there so that a
// registry's presence is fuzzed too).
inline constexpr const quire_message_descriptor *kRegistryTypes[] = {
    &qt__p2__Everything_descriptor, &qt__p3__Everything_descriptor, &qt__common__Point_descriptor,
    &qt__p3__Maps_descriptor, &qt__p2__Maps_descriptor};

// `parse_quire(root, options, allocator, text, status)`, `parse_peer(text, options, message)` and
// `allowance(text, root, options)`: the name of the intended difference that lets quire accept
// what libprotobuf refuses, shown to hold for this text, or null. Every block of quire's parse,
// its temporaries included, comes from a counting allocator that must balance.
template <class ParseQuire, class ParsePeer, class Allowance>
int check_format_input(FormatStats &stats, const uint8_t *data, size_t size, ParseQuire parse_quire,
                       ParsePeer parse_peer, Allowance allowance) {
  static const bool silenced = [] {
    pb::SetLogHandler(nullptr);
    return true;
  }();
  (void)silenced;
  RootedInput input;
  if (!split_input(data, size, input)) return 0;
  const uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char *>(input.data), input.len);
  ++stats.inputs;

  quire::testing::CountingAllocator allocator;
  quire_status status{};
  quire_message *tree = parse_quire(input.root, options, allocator.get(), text, &status);
  if (tree == nullptr) {
    if (!allocator.balanced()) fail(stats.target, "a failed parse leaks or frees twice");
    if (status.code == QUIRE_OK || status.message[0] == '\0' || status.offset > text.size())
      fail(stats.target, "a failed parse without a code, a reason or an offset in the input");
  } else {
    if (status.code != QUIRE_OK) fail(stats.target, "a successful parse reports a failure");
    const std::string failure = decoded_tree_failure(tree);
    if (!failure.empty()) fail(stats.target, failure);
  }

  std::unique_ptr<pb::Message> peer(prototype_of(input.root).New());
  const bool peer_accepts = parse_peer(text, options, peer.get());
  if (tree == nullptr) {
    ++(peer_accepts ? stats.only_libprotobuf : stats.both_reject);
    return 0;
  }
  if (!peer_accepts) {
    if (allowance(text, input.root, options) == nullptr)
      fail(stats.target, "quire accepts what libprotobuf refuses, and no allowance explains it");
    ++stats.allowed;
  } else {
    ++stats.both_accept;
    // Through libprotobuf's bytes: its parsers keep a map key given twice as two entries until
    // the message is serialized, where the last one stands (as in quire's tree).
    const std::string canonical = peer->SerializePartialAsString();
    peer.reset(prototype_of(input.root).New());
    if (!peer->ParsePartialFromString(canonical)) {
      // libprotobuf's text parser takes escapes that spell a proto3 string which is not UTF-8
      // (it only logs), and its binary parser then refuses the bytes it wrote: there is no
      // message of its own to compare with.
      ++stats.peer_unreadable;
    } else {
      std::unique_ptr<pb::Message> values(prototype_of(input.root).New());
      const std::vector<uint8_t> bytes = packed(tree);
      if (!values->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        fail(stats.target, "libprotobuf cannot read quire's encoding of the parsed tree");
      std::string report;
      if (!same_values(*peer, *values, &report))
        fail(stats.target, "libprotobuf's parse differs from quire's:\n" + report);
    }
  }
  quire_message_free_unpacked(tree, allocator.get());
  if (!allocator.balanced()) fail(stats.target, "releasing a parsed tree leaks or frees twice");
  return 0;
}

}  // namespace quire::fuzzing

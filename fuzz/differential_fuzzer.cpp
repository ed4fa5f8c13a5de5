// SPDX-License-Identifier: MIT
// The same bytes through libprotobuf and through quire (generated code of the same schemas). Three
// readers of every input:
//   quire      quire_message_unpack;
//   libprotobuf ParseFromArray of the generated C++ type;
//   the model  reference_model.h: quire's documented decoding rules over libprotobuf's descriptors.
// What must hold:
// 1. quire accepts exactly what the model accepts.
// 2. quire and libprotobuf agree on accept/reject, except where the model names a reason that
//    explains the difference (the allowances below).
// 3. When quire accepts, libprotobuf parses quire's re-encoding into the same values as the model's
//    canonical bytes; and when libprotobuf also accepted the input, its own parse equals those
//    values too, unless the model met one of the value allowances below.
// Allowances, each a named bit of the model, counted and printed at exit (QUIRE_FUZZ_STATS=1):
//   libprotobuf accepts, quire rejects:
//     group wire types (3, 4) in a type whose descriptor takes no groups;
//     an end-group tag whose number differs from its start's, one of them above 2^29 - 1 (the two
//       can be the same number once libprotobuf drops a tag's bits above 32);
//     a known field with a wire type its type cannot have (libprotobuf keeps it as unknown);
//     a required field missing from one occurrence of a message (libprotobuf checks after merging).
//   quire accepts, libprotobuf rejects:
//     invalid UTF-8 in a proto3 string (quire does not validate text);
//     a field number above 2^29 - 1 (quire keeps it as unknown; libprotobuf rejects the tag, or
//       reads it with the bits above 32 dropped, as another field: a value allowance too);
//     a missing required field whose generated default is not zero (quire takes the default);
//     a required closed enum holding an unnamed value (libprotobuf moves it to unknown fields);
//     a required bool read from wire type 1, 2 or 5 (libprotobuf keeps it as unknown, so the field
//       is missing).
//   Both accept, values differ:
//     a bool is read from any wire type, and from any non-zero low 7 bits of its bytes;
//     a closed enum keeps an unnamed value as its value (libprotobuf moves it to unknown fields);
//     a string holding a NUL byte: quire's texts are NUL-terminated, so it keeps the bytes before
//       the first NUL (a limit of the record layout, documented in docs/security.md).
// No allowance is needed for field number 0, wire types 6 and 7 and the nesting limit: both reject
// them (quire accepts 100 nested levels below the top message, as libprotobuf's recursion limit
// does, and both reject 101).
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "decode_paths.h"
#include "fuzz_checks.h"
#include "reference_model.h"
#include "schema_roots.h"

namespace {

namespace pb = google::protobuf;
using quire::fuzzing::ModelResult;

[[noreturn]] void fail(const std::string &what) {
  quire::fuzzing::fail("differential", what);
}

// Counts of every outcome and allowance, printed at exit when QUIRE_FUZZ_STATS is set.
struct Stats {
  size_t inputs = 0, both_accept = 0, both_reject = 0, values_differ = 0;
  std::array<size_t, 8> rejections{};
  std::array<size_t, 32> notes{};
  ~Stats() {
    if (std::getenv("QUIRE_FUZZ_STATS") == nullptr) return;
    std::fprintf(stderr, "differential: %zu inputs, %zu accepted by both, %zu rejected by both\n",
                 inputs, both_accept, both_reject);
    for (uint32_t r = 1; r < rejections.size(); ++r) {
      if (rejections[r] != 0)
        std::fprintf(stderr, "  libprotobuf accepts, quire rejects (%s): %zu\n",
                     quire::fuzzing::rejection_name(static_cast<quire::fuzzing::Rejection>(r)),
                     rejections[r]);
    }
    for (uint32_t bit = 0; bit < notes.size(); ++bit) {
      if (notes[bit] != 0)
        std::fprintf(stderr, "  allowance met (%s): %zu\n", quire::fuzzing::note_name(1u << bit),
                     notes[bit]);
    }
    std::fprintf(stderr, "  libprotobuf's values differ, explained by an allowance: %zu\n",
                 values_differ);
  }
};
Stats stats;

void count_notes(uint32_t notes) {
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if ((notes >> bit) & 1u) ++stats.notes[bit];
  }
}

std::string describe_notes(uint32_t notes) {
  std::string out;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if ((notes >> bit) & 1u) out += std::string(" [") + quire::fuzzing::note_name(1u << bit) + "]";
  }
  return out.empty() ? " [none]" : out;
}

bool same_values(const pb::Message &a, const pb::Message &b, std::string *report) {
  pb::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  pb::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  differencer.ReportDifferencesToString(report);
  return differencer.Compare(a, b);
}

std::unique_ptr<pb::Message> parse_partial(const pb::Message &prototype, const uint8_t *data,
                                           size_t len) {
  std::unique_ptr<pb::Message> message(prototype.New());
  if (!message->ParsePartialFromArray(data, static_cast<int>(len))) return nullptr;
  return message;
}

bool silence_libprotobuf() {
  // libprotobuf logs every invalid UTF-8 string it meets; the fuzzer meets many.
  pb::SetLogHandler(nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool silenced = silence_libprotobuf();
  (void)silenced;
  quire::fuzzing::RootedInput input;
  if (!quire::fuzzing::split_input(data, size, input)) return 0;
  // libprotobuf takes an int length; the fuzzer's inputs are far below it.
  if (input.len > (1u << 30)) return 0;
  ++stats.inputs;

  const pb::Descriptor *type =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(input.root->name);
  if (type == nullptr) fail(std::string("no libprotobuf type ") + input.root->name);
  const pb::Message &prototype = *pb::MessageFactory::generated_factory()->GetPrototype(type);

  // Both of quire's decoders first: the one driven by the decode tables and the general one.
  static quire::testing::GeneralDescriptors general;
  const std::string paths =
      quire::testing::decode_paths_difference(input.root, general, input.data, input.len);
  if (!paths.empty()) fail("the decode tables and the general decoder disagree: " + paths);

  quire::testing::CountingAllocator allocator;
  quire_message *tree = quire_message_unpack(input.root, allocator.get(), input.len, input.data);
  std::unique_ptr<pb::Message> reference(prototype.New());
  const bool reference_accepts = reference->ParseFromArray(input.data, static_cast<int>(input.len));
  const ModelResult model = quire::fuzzing::model_decode(type, input.root, input.data, input.len);
  const bool quire_accepts = tree != nullptr;
  const bool model_accepts = model.rejection == quire::fuzzing::kNotRejected;

  if (quire_accepts != model_accepts)
    fail(std::string("quire ") + (quire_accepts ? "accepts" : "rejects") +
         " what the model says it must " + (model_accepts ? "accept" : "reject") + " (" +
         quire::fuzzing::rejection_name(model.rejection) + ")");

  if (!quire_accepts) {
    if (!allocator.balanced()) fail("a failed decode kept or double-freed blocks");
    if (!reference_accepts) {
      ++stats.both_reject;
      return 0;
    }
    if (model.rejection == quire::fuzzing::kMalformed ||
        model.rejection == quire::fuzzing::kNestingLimit)
      fail("libprotobuf accepts what quire rejects, with no allowance");
    ++stats.rejections[model.rejection];
    return 0;
  }

  count_notes(model.notes);
  const std::string failure = quire::fuzzing::decoded_tree_failure(tree);
  if (!failure.empty()) fail(failure);
  const std::vector<uint8_t> repacked = quire::fuzzing::packed(tree);
  quire_message_free_unpacked(tree, allocator.get());
  if (!allocator.balanced()) fail("freeing a decoded tree kept or double-freed blocks");

  if (!reference_accepts && (model.notes & quire::fuzzing::kRejectedByLibprotobuf) == 0)
    fail("quire accepts what libprotobuf rejects, with no allowance; notes:" +
         describe_notes(model.notes));

  // What quire wrote, and what the model says quire's tree holds, read by libprotobuf. Where
  // libprotobuf refuses to read either, both go through the model's escaped form first.
  const bool escaped =
      (model.notes & (quire::fuzzing::kInvalidUtf8 | quire::fuzzing::kFieldNumberAbove29Bits)) != 0;
  std::string quire_bytes(repacked.begin(), repacked.end());
  std::string expected_bytes = model.canonical;
  if (escaped) {
    expected_bytes =
        quire::fuzzing::model_decode(type, input.root, input.data, input.len, true).canonical;
    const ModelResult again =
        quire::fuzzing::model_decode(type, input.root, repacked.data(), repacked.size(), true);
    if (again.rejection != quire::fuzzing::kNotRejected)
      fail("the model rejects quire's re-encoding");
    quire_bytes = again.canonical;
  }
  std::unique_ptr<pb::Message> from_quire = parse_partial(
      prototype, reinterpret_cast<const uint8_t *>(quire_bytes.data()), quire_bytes.size());
  if (from_quire == nullptr)
    fail("libprotobuf cannot parse quire's re-encoding; notes:" + describe_notes(model.notes));
  std::unique_ptr<pb::Message> expected = parse_partial(
      prototype, reinterpret_cast<const uint8_t *>(expected_bytes.data()), expected_bytes.size());
  if (expected == nullptr)
    fail("libprotobuf cannot parse the model's canonical bytes; notes:" +
         describe_notes(model.notes));
  std::string report;
  if (!same_values(*expected, *from_quire, &report))
    fail("quire's tree differs from the model's:\n" + report);
  if (!reference_accepts) return 0;

  // libprotobuf's own parse against what it reads from quire's bytes as they are.
  ++stats.both_accept;
  std::unique_ptr<pb::Message> direct =
      escaped ? parse_partial(prototype, repacked.data(), repacked.size()) : std::move(from_quire);
  report.clear();
  if (direct == nullptr || !same_values(*reference, *direct, &report)) {
    if ((model.notes & quire::fuzzing::kValueNotes) == 0)
      fail("libprotobuf's parse differs from quire's, with no allowance; notes:" +
           describe_notes(model.notes) + "\n" + report);
    ++stats.values_differ;
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// quire against libprotobuf on Google's benchmark datasets (message2 both as published, with its
// groups, and rewritten without them), in one run: the same payloads decoded
// and encoded by both libraries, throughput in MB/s of wire bytes, then a table of the ratios of
// matching operations. Before anything is timed, each dataset goes through both libraries and the
// re-encoded bytes must agree, so a fast wrong answer stops the run.
//
//   quire_bench [benchmark flags]          time every operation, print the ratio table
//   quire_bench --repeat DATASET OP N      run one operation N times without the timing framework
//                                          (for instruction counts under callgrind)
//   quire_bench --paired                   only the paired timer's ratio table
//   quire_bench --list-data                "dataset operation wire-bytes" for each dataset present
//                                          and operation, or "none"
//   quire_bench --scale                    arena decode of 64 KB to 64 MB of flat records, in
//                                          nanoseconds per wire byte (a timing: page faults cost
//                                          no instructions)
//
// The datasets are read from $QUIRE_BENCH_DATA_DIR, else from the directory the build was
// configured with. Missing data is reported and the program exits 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quire.h"

#ifndef QUIRE_BENCH_NO_SCHEMAS
#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include "benchmarks.quire.h"
#include "google_message1/proto2/benchmark_message1_proto2.pb.h"
#include "google_message1/proto2/benchmark_message1_proto2.quire.h"
#include "google_message1/proto3/benchmark_message1_proto3.pb.h"
#include "google_message1/proto3/benchmark_message1_proto3.quire.h"
#include "google_message2/benchmark_message2.pb.h"
#include "google_message2/benchmark_message2.quire.h"
#include "google_message2_nogroups/benchmark_message2_nogroups.pb.h"
#include "google_message2_nogroups/benchmark_message2_nogroups.quire.h"
#endif

#ifdef QUIRE_BENCH_NO_SCHEMAS

// Without the generated schemas there is nothing to load or compare. It prints where they were
// expected and returns 0, the same code the full build uses when data is missing, so scripts that
// run the benchmark do not fail.
int main() {
  std::printf(
      "quire_bench: the benchmark schemas were not found under %s when this was built; "
      "nothing to run\n",
      QUIRE_BENCH_DEFAULT_DATA_DIR);
  return 0;
}

#else

namespace {

// The environment variable wins only when it is set and non-empty. An empty value falls back to
// the configured directory rather than meaning the current directory.
std::string data_directory() {
  const char *from_environment = std::getenv("QUIRE_BENCH_DATA_DIR");
  if (from_environment != nullptr && from_environment[0] != '\0') return from_environment;
  return QUIRE_BENCH_DEFAULT_DATA_DIR;
}

using Bytes = std::vector<uint8_t>;

// The operations, in the order they are registered and reported.
enum class Op {
  kQuireUnpackFree,
  kQuireUnpackExFree,
  kQuireUnpackArena,
  kQuireSize,
  kQuireSizePack,
  kQuirePackToBuffer,
  kProtobufParseNew,
  kProtobufParseArena,
  kProtobufParseReuse,
  kProtobufByteSize,
  kProtobufByteSizeSerialize,
  kProtobufByteSizeSerializeCached,
  kQuireJsonPrint,
  kQuireTextPrint,
  kProtobufJsonPrint,
  kProtobufTextPrint,
  kProtobufSerialize,
};

// Links each operation to the string used as the benchmark-name suffix and as the OPERATION
// argument of --repeat. Those lookups compare strings, so each name must be unique.
struct OpInfo {
  Op op;
  const char *name;
};

// The order of this array drives the order of registration, of the --list-data lines and of the
// rows of the throughput table. op_name returns the first entry whose op matches.
constexpr OpInfo kOps[] = {
    {Op::kQuireUnpackFree, "quire/unpack+free"},
    {Op::kQuireUnpackExFree, "quire/unpack_ex_status+free"},
    {Op::kQuireUnpackArena, "quire/unpack_arena+reset"},
    {Op::kQuireSize, "quire/get_packed_size"},
    {Op::kQuireSizePack, "quire/get_packed_size+pack"},
    {Op::kQuirePackToBuffer, "quire/pack_to_buffer"},
    {Op::kProtobufParseNew, "libprotobuf/parse_new"},
    {Op::kProtobufParseArena, "libprotobuf/parse_arena+reset"},
    {Op::kProtobufParseReuse, "libprotobuf/parse_reuse"},
    {Op::kProtobufByteSize, "libprotobuf/ByteSizeLong"},
    {Op::kProtobufByteSizeSerialize, "libprotobuf/ByteSizeLong+SerializeToArray"},
    {Op::kProtobufByteSizeSerializeCached,
     "libprotobuf/ByteSizeLong+SerializeWithCachedSizesToArray"},
    {Op::kQuireJsonPrint, "quire/json_print"},
    {Op::kQuireTextPrint, "quire/text_print"},
    {Op::kProtobufJsonPrint, "libprotobuf/MessageToJsonString"},
    {Op::kProtobufTextPrint, "libprotobuf/TextFormat::PrintToString"},
    {Op::kProtobufSerialize, "libprotobuf/SerializeToArray"},
};

// The pairs of the ratio table: quire's operation over libprotobuf's.
struct Pair {
  Op quire;
  Op protobuf;
  const char *label;
};

// kQuireSizePack appears twice, once against each libprotobuf serialize variant.
// kQuireUnpackExFree and kProtobufParseReuse are in no pair, so they show only in the throughput
// table.
constexpr Pair kPairs[] = {
    {Op::kQuireUnpackFree, Op::kProtobufParseNew, "unpack+free / parse new"},
    {Op::kQuireUnpackArena, Op::kProtobufParseArena, "unpack arena / parse Arena"},
    {Op::kQuireSize, Op::kProtobufByteSize, "get_packed_size / ByteSizeLong"},
    {Op::kQuireSizePack, Op::kProtobufByteSizeSerialize,
     "size+pack / ByteSizeLong+SerializeToArray"},
    {Op::kQuireSizePack, Op::kProtobufByteSizeSerializeCached,
     "size+pack / ByteSizeLong+SerializeWithCachedSizes"},
    {Op::kQuireJsonPrint, Op::kProtobufJsonPrint, "json_print / MessageToJsonString"},
    {Op::kQuireTextPrint, Op::kProtobufTextPrint, "text_print / TextFormat::PrintToString"},
    {Op::kQuirePackToBuffer, Op::kProtobufSerialize, "pack_to_buffer / SerializeToArray"},
};

// Linear search over kOps. An Op missing from that table yields "?", and the benchmark names built
// from it would then end in "/?".
const char *op_name(Op op) {
  for (const OpInfo &info : kOps) {
    if (info.op == op) return info.name;
  }
  return "?";
}

// Both arenas start from a block of this size that is kept across resets, so neither touches the
// heap once warm for the datasets here.
constexpr size_t kArenaBlockSize = size_t{4} << 20;

// One dataset and everything an operation needs, prepared before timing. The libprotobuf side is
// behind this interface so that every operation is compiled against the concrete generated class.
class Dataset {
 public:
  virtual ~Dataset() = default;
  // Fills problem and returns false on the first disagreement. It must run after payloads is
  // filled and before any run call, because it sizes every scratch buffer and initialises both
  // arenas that run uses.
  virtual bool prepare(std::string &problem) = 0;
  // One iteration means one pass over every payload, so the bytes processed per iteration are
  // wire_bytes.
  virtual void run(Op op, size_t iterations) = 0;

  std::string name;
  std::vector<Bytes> payloads;
  // Sum of the payload lengths. It is the byte count behind every MB/s figure and the size printed
  // by --list-data and --repeat.
  size_t wire_bytes = 0;
};

// DoNotOptimize makes the compiler treat the value as used, so a timed call whose result is
// otherwise discarded cannot be removed.
inline void keep(const void *p) {
  benchmark::DoNotOptimize(p);
}
inline void keep(size_t n) {
  benchmark::DoNotOptimize(n);
}

struct Sink {
  quire_buffer_simple buffer;
};

template <class Protobuf>
class TypedDataset : public Dataset {
 public:
  // Holds a reference, not a copy. The descriptors passed in kDatasets are namespace-scope objects
  // that outlive every dataset.
  explicit TypedDataset(const quire_message_descriptor &descriptor) : descriptor_(descriptor) {}

  // Frees the messages prepare decoded with a null allocator, matching how they were unpacked.
  ~TypedDataset() override {
    for (quire_message *m : quire_messages_)
      quire_message_free_unpacked(m, nullptr);
  }

  // For each payload, decodes with quire and parses with libprotobuf, then cross-checks every
  // encoder, the decoder, both arena paths and both printers. Meanwhile it tracks the largest
  // packed size and the largest printed text, which size the scratch buffers set up after the
  // loop.
  bool prepare(std::string &problem) override {
    size_t largest = 0, largest_text = 0;
    for (const Bytes &payload : payloads) {
      // quire_messages_ and protobuf_messages_ grow in payload order, so index i means the same
      // payload in every vector. The run lambdas depend on that.
      quire_message *q =
          quire_message_unpack(&descriptor_, nullptr, payload.size(), payload.data());
      if (q == nullptr) return fail(problem, "quire cannot decode a payload");
      quire_messages_.push_back(q);
      auto p = std::make_unique<Protobuf>();
      if (!p->ParseFromArray(payload.data(), static_cast<int>(payload.size())))
        return fail(problem, "libprotobuf cannot parse a payload");

      // Same bytes out of both, by every encoder, and the same sizes.
      const std::string expected = p->SerializeAsString();
      // The size must match both the length libprotobuf actually wrote and its ByteSizeLong, so a
      // disagreement in either is caught.
      const size_t size = quire_message_get_packed_size(q);
      if (size != expected.size() || size != p->ByteSizeLong())
        return fail(problem, "quire's packed size differs from libprotobuf's");
      Bytes packed(size);
      // quire_message_pack must report exactly the size it promised, and the bytes must match; a
      // short write fails even if the prefix agrees.
      if (quire_message_pack(q, packed.data()) != size || !same(packed, expected))
        return fail(problem, "quire's packed bytes differ from libprotobuf's");
      // Storage starts at 16 bytes, so larger messages only fit if the append callback moves data
      // out of the caller's storage. This checks that path as well as the direct pack.
      Bytes streamed = pack_through_sink(q);
      if (!same(streamed, expected))
        return fail(problem, "quire's pack_to_buffer bytes differ from libprotobuf's");

      // And back: quire reads libprotobuf's bytes to the same tree, and the arena paths agree.
      quire_message *again =
          quire_message_unpack(&descriptor_, nullptr, expected.size(), bytes_of(expected));
      if (again == nullptr) return fail(problem, "quire cannot decode libprotobuf's bytes");
      Bytes repacked(quire_message_get_packed_size(again));
      // The return value is not checked here; the same() comparison below catches both a short
      // write and wrong bytes.
      quire_message_pack(again, repacked.data());
      quire_message_free_unpacked(again, nullptr);
      if (!same(repacked, expected)) return fail(problem, "quire does not round-trip");

      // A fresh 4 MiB block for this one check, separate from the member arena used in timing.
      // That arena is not initialised until after the loop.
      std::vector<unsigned char> block(kArenaBlockSize);
      quire_arena arena;
      quire_arena_init(&arena, block.data(), block.size(), nullptr);
      const quire_allocator allocator = quire_arena_allocator(&arena);
      quire_message *in_arena =
          quire_message_unpack(&descriptor_, &allocator, payload.size(), payload.data());
      // Short-circuiting keeps quire_message_get_packed_size from ever seeing a null message when
      // the arena decode fails.
      bool arena_ok = in_arena != nullptr && quire_message_get_packed_size(in_arena) == size;
      if (arena_ok) {
        Bytes from_arena(size);
        quire_message_pack(in_arena, from_arena.data());
        arena_ok = same(from_arena, expected);
      }
      // Released before the failure test, so a failing payload does not skip the release.
      quire_arena_release(&arena);
      if (!arena_ok) return fail(problem, "quire's arena decode differs");

      // The message pa lives in pb_arena and is destroyed with it at the end of the iteration, so
      // it is never deleted by hand.
      google::protobuf::Arena pb_arena;
      auto *pa = google::protobuf::Arena::CreateMessage<Protobuf>(&pb_arena);
      if (!pa->ParseFromArray(payload.data(), static_cast<int>(payload.size())) ||
          pa->SerializeAsString() != expected)
        return fail(problem, "libprotobuf's arena parse differs");

      // The printers: quire's text is TextFormat's, and libprotobuf reads quire's JSON back to
      // the same message.
      std::string text;
      google::protobuf::TextFormat::PrintToString(*p, &text);
      const std::string quire_text = print_text(q);
      // Text is compared byte for byte with TextFormat's output, while JSON below is compared by
      // meaning. For JSON the requirement is only that libprotobuf reads it back to an equal
      // message.
      if (quire_text != text) return fail(problem, "quire's text differs from TextFormat's");
      const std::string quire_json = print_json(q);
      Protobuf from_json;
      if (!google::protobuf::util::JsonStringToMessage(quire_json, &from_json).ok() ||
          !google::protobuf::util::MessageDifferencer::Equals(from_json, *p))
        return fail(problem, "libprotobuf does not read quire's JSON back to the same message");
      // One buffer serves both printers, so its size follows the longer of the two outputs over
      // all payloads.
      if (quire_text.size() > largest_text) largest_text = quire_text.size();
      if (quire_json.size() > largest_text) largest_text = quire_json.size();

      if (size > largest) largest = size;
      // The libprotobuf message is kept only after every check passed. On an earlier return the
      // unique_ptr frees it.
      protobuf_messages_.push_back(std::move(p));
    }
    // Every timed pack and serialize writes at most the largest packed size, so out_ is never
    // written past its end.
    out_.resize(largest);
    // At least one byte, so the pack sink always starts on a real caller block even when every
    // payload is empty.
    sink_storage_.resize(largest == 0 ? 1 : largest);
    text_storage_.resize(largest_text + 1);
    arena_block_.resize(kArenaBlockSize);
    // arena_ keeps a pointer into arena_block_, so that vector must never be resized after this
    // line. The same holds for pb_arena_block_ and pb_arena_.
    quire_arena_init(&arena_, arena_block_.data(), arena_block_.size(), nullptr);
    arena_allocator_ = quire_arena_allocator(&arena_);
    // Giving libprotobuf's Arena an initial block of the same 4 MiB puts both arena decoders on
    // equal footing.
    google::protobuf::ArenaOptions options;
    pb_arena_block_.resize(kArenaBlockSize);
    options.initial_block = pb_arena_block_.data();
    options.initial_block_size = pb_arena_block_.size();
    pb_arena_ = std::make_unique<google::protobuf::Arena>(options);
    // Starts empty. parse_reuse then parses every payload into this one object in turn.
    reused_ = std::make_unique<Protobuf>();
    return true;
  }

  // Each case returns the repeat call, so no case falls through. Every lambda indexes the
  // per-payload vectors with the i that repeat supplies.
  void run(Op op, size_t iterations) override {
    switch (op) {
      case Op::kQuireUnpackFree:
        // Both the heap decode and the matching free are inside the timed body.
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          quire_message *m = quire_message_unpack(&descriptor_, nullptr, b.size(), b.data());
          keep(m);
          quire_message_free_unpacked(m, nullptr);
        });
      case Op::kQuireUnpackExFree:
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          quire_status status;
          // status is passed so the extended decode fills it. Keeping its code prevents that store
          // from being dropped.
          quire_message *m =
              quire_message_unpack_ex(&descriptor_, nullptr, b.size(), b.data(), nullptr, &status);
          keep(m);
          keep(status.code);
          quire_message_free_unpacked(m, nullptr);
        });
      case Op::kQuireUnpackArena:
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          // The decoded message is never freed one by one. Resetting after each payload returns
          // the arena to its warm block, so the next decode reuses the same memory.
          keep(quire_message_unpack(&descriptor_, &arena_allocator_, b.size(), b.data()));
          quire_arena_reset(&arena_);
        });
      case Op::kQuireSize:
        // Only the size computation is timed, over the messages decoded in prepare.
        return repeat(iterations,
                      [&](size_t i) { keep(quire_message_get_packed_size(quire_messages_[i])); });
      case Op::kQuireSizePack:
        return repeat(iterations, [&](size_t i) {
          const quire_message *m = quire_messages_[i];
          const size_t size = quire_message_get_packed_size(m);
          keep(size);
          // The pack into out_ needs the size computed first, as both are timed together.
          // ClobberMemory forces the written bytes to count as observed.
          keep(quire_message_pack(m, out_.data()));
          benchmark::ClobberMemory();
        });
      case Op::kQuirePackToBuffer:
        return repeat(iterations, [&](size_t i) {
          // The sink is rebuilt for each payload with len 0 over sink_storage_, which holds the
          // largest packed size, so every message fits in the caller's storage.
          quire_buffer_simple sink = simple_sink(sink_storage_);
          keep(quire_message_pack_to_buffer(quire_messages_[i], &sink.base));
          keep(sink.data);
          benchmark::ClobberMemory();
        });
      case Op::kProtobufParseNew:
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          // A new object per payload, so construction, parse and destruction are all timed,
          // matching unpack+free.
          auto *m = new Protobuf;
          m->ParseFromArray(b.data(), static_cast<int>(b.size()));
          keep(m);
          delete m;
        });
      case Op::kProtobufParseArena:
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          // Reset after each payload frees the message and returns the arena to its initial block.
          auto *m = google::protobuf::Arena::CreateMessage<Protobuf>(pb_arena_.get());
          m->ParseFromArray(b.data(), static_cast<int>(b.size()));
          keep(m);
          pb_arena_->Reset();
        });
      case Op::kProtobufParseReuse:
        return repeat(iterations, [&](size_t i) {
          const Bytes &b = payloads[i];
          // ParseFromArray clears the message before parsing, so each payload replaces the
          // previous one while the object and its allocations are reused.
          reused_->ParseFromArray(b.data(), static_cast<int>(b.size()));
          keep(reused_.get());
        });
      case Op::kProtobufByteSize:
        return repeat(iterations, [&](size_t i) { keep(protobuf_messages_[i]->ByteSizeLong()); });
      case Op::kProtobufByteSizeSerialize:
        return repeat(iterations, [&](size_t i) {
          const Protobuf &m = *protobuf_messages_[i];
          const size_t size = m.ByteSizeLong();
          keep(size);
          // The array limit is exactly the size just computed, which never exceeds out_.size().
          m.SerializeToArray(out_.data(), static_cast<int>(size));
          benchmark::ClobberMemory();
        });
      case Op::kProtobufByteSizeSerializeCached:
        return repeat(iterations, [&](size_t i) {
          const Protobuf &m = *protobuf_messages_[i];
          // SerializeWithCachedSizesToArray uses the sizes that ByteSizeLong has just cached, so
          // the two calls must stay in this order.
          keep(m.ByteSizeLong());
          keep(m.SerializeWithCachedSizesToArray(out_.data()));
          benchmark::ClobberMemory();
        });
      // The printers write into storage that already has room, as the libprotobuf side reuses
      // its string's capacity.
      case Op::kQuireJsonPrint:
        return repeat(iterations, [&](size_t i) {
          // Like the pack sink, this starts empty over text_storage_, which prepare sized to the
          // longest printed output.
          quire_buffer_simple sink = simple_sink(text_storage_);
          keep(quire_json_print(quire_messages_[i], &sink.base, nullptr, nullptr));
          keep(sink.data);
          benchmark::ClobberMemory();
        });
      case Op::kQuireTextPrint:
        return repeat(iterations, [&](size_t i) {
          quire_buffer_simple sink = simple_sink(text_storage_);
          keep(quire_text_print(quire_messages_[i], &sink.base, nullptr, nullptr));
          keep(sink.data);
          benchmark::ClobberMemory();
        });
      case Op::kProtobufJsonPrint:
        return repeat(iterations, [&](size_t i) {
          // clear keeps the string's capacity, so after the first payload the printer rarely needs
          // to allocate.
          text_.clear();
          google::protobuf::util::MessageToJsonString(*protobuf_messages_[i], &text_);
          keep(text_.data());
        });
      case Op::kProtobufTextPrint:
        return repeat(iterations, [&](size_t i) {
          text_.clear();
          google::protobuf::TextFormat::PrintToString(*protobuf_messages_[i], &text_);
          keep(text_.data());
        });
      // SerializeToArray sizes the message itself before writing.
      case Op::kProtobufSerialize:
        return repeat(iterations, [&](size_t i) {
          // SerializeToArray is given all of out_ as its limit rather than the exact size, as it
          // computes the size itself.
          keep(protobuf_messages_[i]->SerializeToArray(out_.data(), static_cast<int>(out_.size())));
          benchmark::ClobberMemory();
        });
    }
  }

 private:
  // Each iteration goes over every payload of the dataset once.
  template <class Body>
  void repeat(size_t iterations, Body body) {
    // body runs iterations × payloads times in payload order; for example, 3 iterations over 10
    // payloads make 30 calls. Zero iterations run nothing.
    const size_t n = payloads.size();
    for (size_t k = 0; k < iterations; ++k) {
      for (size_t i = 0; i < n; ++i)
        body(i);
    }
  }

  // The sink writes into the caller's storage and does not own it (owns_data 0, no allocator), so
  // the storage must outlive the sink.
  static quire_buffer_simple simple_sink(Bytes &storage) {
    quire_buffer_simple sink;
    sink.base.append = quire_buffer_simple_append;
    sink.capacity = storage.size();
    sink.len = 0;
    sink.data = storage.data();
    sink.owns_data = 0;
    sink.allocator = nullptr;
    return sink;
  }

  // Returns an empty vector when the count the pack reports differs from what reached the sink, so
  // same() fails against any non-empty expected encoding. If the sink moved to memory it owns,
  // that memory is freed after the copy.
  static Bytes pack_through_sink(const quire_message *m) {
    Bytes storage(16);
    quire_buffer_simple sink = simple_sink(storage);
    const size_t n = quire_message_pack_to_buffer(m, &sink.base);
    Bytes result(sink.data, sink.data + sink.len);
    if (sink.owns_data) std::free(sink.data);
    if (n != result.size()) result.clear();
    return result;
  }

  // A failed print yields a placeholder, so the comparison with TextFormat fails rather than
  // accepting partial output.
  static std::string print_text(const quire_message *m) {
    Bytes storage(16);
    quire_buffer_simple sink = simple_sink(storage);
    const bool ok = quire_text_print(m, &sink.base, nullptr, nullptr);
    std::string result(reinterpret_cast<const char *>(sink.data), sink.len);
    if (sink.owns_data) std::free(sink.data);
    return ok ? result : std::string("<failed>");
  }

  // Same as print_text. Its output is what libprotobuf must parse back, so a failure surfaces as a
  // JSON parse error or a mismatch.
  static std::string print_json(const quire_message *m) {
    Bytes storage(16);
    quire_buffer_simple sink = simple_sink(storage);
    const bool ok = quire_json_print(m, &sink.base, nullptr, nullptr);
    std::string result(reinterpret_cast<const char *>(sink.data), sink.len);
    if (sink.owns_data) std::free(sink.data);
    return ok ? result : std::string("<failed>");
  }

  static const uint8_t *bytes_of(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
  }
  // Sizes are compared first; the empty check keeps memcmp from being handed the data pointer of
  // an empty vector.
  static bool same(const Bytes &a, const std::string &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  // Always returns false, so "return fail(...)" both records the message, prefixed with the
  // dataset name, and ends prepare.
  bool fail(std::string &problem, const char *what) {
    problem = name + ": " + what;
    return false;
  }

  const quire_message_descriptor &descriptor_;
  // Decoded with a null allocator in prepare and owned here until the destructor.
  std::vector<quire_message *> quire_messages_;
  std::vector<std::unique_ptr<Protobuf> > protobuf_messages_;
  // Shared output buffer for every timed pack and serialize. Its contents are never read.
  Bytes out_;
  Bytes sink_storage_;
  Bytes text_storage_;
  // Reused by both libprotobuf printers, which clear it each call so its capacity carries over.
  std::string text_;
  std::vector<unsigned char> arena_block_;
  quire_arena arena_;
  quire_allocator arena_allocator_;
  std::vector<char> pb_arena_block_;
  std::unique_ptr<google::protobuf::Arena> pb_arena_;
  // The target object of parse_reuse, created in prepare.
  std::unique_ptr<Protobuf> reused_;
};

// make builds the typed dataset for this source, and message_name must equal the name recorded in
// the dataset file's container.
struct DatasetSource {
  const char *name;
  const char *file;
  const char *message_name;
  std::unique_ptr<Dataset> (*make)();
  // Null, or why this build cannot run the dataset (empty when it can).
  std::string (*unsupported)() = nullptr;
};

// Groups take the generator, the encoders, the decoder and both printers; a build that lacks one
// of them skips message2 with the reason instead of failing the run. Probed on one small group:
// read, written back and printed as libprotobuf does it.
std::string groups_unsupported() {
  // A message with one group holding two fields, small enough to fit the 64-byte print buffer
  // below.
  benchmarks::proto2::GoogleMessage2 reference;
  auto *group = reference.add_group1();
  group->set_field11(1);
  group->set_field15(2);
  const std::string wire = reference.SerializeAsString();
  quire_message *q =
      quire_message_unpack(&benchmarks__proto2__GoogleMessage2_descriptor, nullptr, wire.size(),
                           reinterpret_cast<const uint8_t *>(wire.data()));
  // A decode failure returns at once, since the later probes need the decoded message.
  if (q == nullptr) return "this build's decoder does not read groups";
  std::string problem;
  // Packing is compared to libprotobuf's bytes on length, on the count returned and on content.
  std::string packed(quire_message_get_packed_size(q), '\0');
  if (packed.size() != wire.size() ||
      quire_message_pack(q, reinterpret_cast<uint8_t *>(packed.data())) != wire.size() ||
      packed != wire)
    problem = "this build's encoders do not write groups";
  std::string text;
  google::protobuf::TextFormat::PrintToString(reference, &text);
  uint8_t storage[64];
  // The braced list fills the same fields simple_sink sets: append, capacity, len, data, owns_data
  // and allocator.
  quire_buffer_simple sink = {{quire_buffer_simple_append}, sizeof storage, 0, storage, 0, nullptr};
  // The text probe runs only if the encoders passed, so the reason reported is the first failing
  // stage.
  if (problem.empty() && (!quire_text_print(q, &sink.base, nullptr, nullptr) ||
                          std::string(reinterpret_cast<const char *>(sink.data), sink.len) != text))
    problem = "this build's text printer does not print groups as TextFormat does";
  // The sink may have moved to memory it owns while printing; that memory is freed here whether or
  // not the probe passed.
  if (sink.owns_data) std::free(sink.data);
  quire_message_free_unpacked(q, nullptr);
  return problem;
}

// Load order here is also the column order of both ratio tables.
const DatasetSource kDatasets[] = {
    {"message1_proto2", "google_message1/proto2/dataset.google_message1_proto2.pb",
     "benchmarks.proto2.GoogleMessage1",
     [] {
       return std::unique_ptr<Dataset>(new TypedDataset<benchmarks::proto2::GoogleMessage1>(
           benchmarks__proto2__GoogleMessage1_descriptor));
     }},
    {"message1_proto3", "google_message1/proto3/dataset.google_message1_proto3.pb",
     "benchmarks.proto3.GoogleMessage1",
     [] {
       return std::unique_ptr<Dataset>(new TypedDataset<benchmarks::proto3::GoogleMessage1>(
           benchmarks__proto3__GoogleMessage1_descriptor));
     }},
    // As published: 1,000 groups (wire types 3 and 4), beside the same payload rewritten with
    // length-delimited messages below.
    {"message2", "google_message2/dataset.google_message2.pb", "benchmarks.proto2.GoogleMessage2",
     [] {
       return std::unique_ptr<Dataset>(new TypedDataset<benchmarks::proto2::GoogleMessage2>(
           benchmarks__proto2__GoogleMessage2_descriptor));
     },
     groups_unsupported},
    {"message2_nogroups", "google_message2_nogroups/dataset.google_message2_nogroups.pb",
     "benchmarks.proto2.nogroups.GoogleMessage2",
     [] {
       return std::unique_ptr<Dataset>(
           new TypedDataset<benchmarks::proto2::nogroups::GoogleMessage2>(
               benchmarks__proto2__nogroups__GoogleMessage2_descriptor));
     }},
};

// Fails only when the file cannot be opened. An empty file reads as zero bytes and returns true,
// giving a dataset with no payloads.
bool read_file(const std::string &path, Bytes &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The datasets whose files are present, decoded from their container with quire and checked.
// Exits 1 when the two libraries disagree on one.
std::vector<std::unique_ptr<Dataset> > load_datasets(const std::string &directory) {
  // A missing file skips one dataset, but a wrong container or a check failure ends the process
  // with status 1.
  std::vector<std::unique_ptr<Dataset> > loaded;
  for (const DatasetSource &source : kDatasets) {
    Bytes file;
    if (!read_file(directory + "/" + source.file, file)) {
      std::fprintf(stderr, "quire_bench: %s not found under %s; skipped\n", source.file,
                   directory.c_str());
      continue;
    }
    // The container is decoded by quire itself. A null result and a container for another message
    // type are treated alike.
    auto *container = benchmarks__BenchmarkDataset_unpack(nullptr, file.size(), file.data());
    if (container == nullptr || std::strcmp(container->message_name, source.message_name) != 0) {
      std::fprintf(stderr, "quire_bench: %s is not a dataset of %s\n", source.file,
                   source.message_name);
      std::exit(1);
    }
    // The probe runs only once the file is known to be the right dataset. A skipped dataset still
    // frees its container.
    if (source.unsupported != nullptr) {
      const std::string reason = source.unsupported();
      if (!reason.empty()) {
        std::fprintf(stderr, "quire_bench: %s skipped: %s\n", source.name, reason.c_str());
        benchmarks__BenchmarkDataset_free_unpacked(container, nullptr);
        continue;
      }
    }
    std::unique_ptr<Dataset> dataset = source.make();
    dataset->name = source.name;
    for (size_t i = 0; i < container->n_payload; ++i) {
      const quire_binary_data &payload = container->payload[i];
      // The payloads are copied out because the container owns their bytes and is freed just
      // below.
      dataset->payloads.emplace_back(payload.data, payload.data + payload.len);
      dataset->wire_bytes += payload.len;
    }
    benchmarks__BenchmarkDataset_free_unpacked(container, nullptr);
    std::string problem;
    if (!dataset->prepare(problem)) {
      std::fprintf(stderr, "quire_bench: check failed: %s\n", problem.c_str());
      std::exit(1);
    }
    loaded.push_back(std::move(dataset));
  }
  return loaded;
}

// Passes every run on to the console and keeps each benchmark's throughput: the median when
// repetitions produce one, else the single run.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Results are keyed by function_name, the name given at registration. Aggregates other than the
  // median, such as mean and stddev, are ignored.
  void ReportRuns(const std::vector<Run> &runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = counter->second.value;
      } else {
        singles_[name] = counter->second.value;
      }
    }
  }

  // MB/s (10^6 bytes per second), or 0 when the benchmark did not run.
  double megabytes_per_second(const std::string &name) const {
    // Prefers the median over a single run. For example, a bytes_per_second of 250,000,000 reads
    // as 250.0.
    auto found = medians_.find(name);
    if (found == medians_.end()) found = singles_.find(name);
    return found == singles_.end() ? 0.0 : found->second / 1e6;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

// For example "message1_proto2" and kQuireSize give "message1_proto2/quire/get_packed_size". The
// same string is registered and later looked up in the reporter.
std::string benchmark_name(const Dataset &dataset, Op op) {
  return dataset.name + "/" + op_name(op);
}

// A benchmark that did not run, for example one excluded by a filter flag, reads as 0 and drops
// from the throughput list. In the ratio table it shows as "-".
void print_ratio_table(const std::vector<std::unique_ptr<Dataset> > &datasets,
                       const CollectingReporter &reporter) {
  std::printf("\nThroughput in MB/s of wire bytes (median of the repetitions when repeated)\n");
  std::printf("%-20s %-56s %12s\n", "dataset", "operation", "MB/s");
  for (const auto &dataset : datasets) {
    for (const OpInfo &info : kOps) {
      const double mbps = reporter.megabytes_per_second(benchmark_name(*dataset, info.op));
      if (mbps > 0) std::printf("%-20s %-56s %12.1f\n", dataset->name.c_str(), info.name, mbps);
    }
  }
  std::printf("\nRatio quire / libprotobuf (above 1: quire is faster)\n");
  std::printf("%-52s", "pair");
  for (const auto &dataset : datasets)
    std::printf(" %18s", dataset->name.c_str());
  std::printf("\n");
  for (const Pair &pair : kPairs) {
    std::printf("%-52s", pair.label);
    for (const auto &dataset : datasets) {
      const double q = reporter.megabytes_per_second(benchmark_name(*dataset, pair.quire));
      const double p = reporter.megabytes_per_second(benchmark_name(*dataset, pair.protobuf));
      // The ratio is throughput over throughput; for example 300 MB/s against 150 MB/s prints
      // 2.00x.
      if (q > 0 && p > 0)
        std::printf(" %17.2fx", q / p);
      else
        std::printf(" %18s", "-");
    }
    std::printf("\n");
  }
}

// The paired timer: the two operations of a pair run in alternating short slices (the order flips
// every round), and the ratio of each round's two times is kept; the median of those ratios is
// reported. A slow spell of the host then hits both sides of a round alike, which medians of
// separately timed runs cannot promise.
constexpr int kPairedRounds = 41;
constexpr double kSliceSeconds = 0.002;

// Wall time from the steady clock, so a preemption during the slice is counted in it.
double seconds_of(Dataset &dataset, Op op, size_t iterations) {
  const auto start = std::chrono::steady_clock::now();
  dataset.run(op, iterations);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each side first runs once untimed to warm caches and arenas. Iterations then double until one
// quire slice takes at least 2 ms, capped at 2^24; if a pass takes 0.3 ms, the counts go 1, 2, 4,
// 8 and stop at 8. Both sides then use that count.
double paired_ratio(Dataset &dataset, const Pair &pair) {
  size_t iterations = 1;
  dataset.run(pair.quire, 1);
  dataset.run(pair.protobuf, 1);
  while (seconds_of(dataset, pair.quire, iterations) < kSliceSeconds && iterations < (1u << 24))
    iterations *= 2;
  std::vector<double> ratios;
  for (int round = 0; round < kPairedRounds; ++round) {
    double quire_time, protobuf_time;
    if (round % 2 == 0) {
      quire_time = seconds_of(dataset, pair.quire, iterations);
      protobuf_time = seconds_of(dataset, pair.protobuf, iterations);
    } else {
      protobuf_time = seconds_of(dataset, pair.protobuf, iterations);
      quire_time = seconds_of(dataset, pair.quire, iterations);
    }
    // libprotobuf's time over quire's, so a value above 1 means quire took less time.
    ratios.push_back(protobuf_time / quire_time);
  }
  // With 41 rounds, index 20 after nth_element is the exact median of an odd count.
  std::nth_element(ratios.begin(), ratios.begin() + kPairedRounds / 2, ratios.end());
  return ratios[kPairedRounds / 2];
}

// Calibrates each pair on each dataset before timing, so this table takes time in proportion to
// datasets × pairs.
void print_paired_table(const std::vector<std::unique_ptr<Dataset> > &datasets) {
  std::printf(
      "\nPaired timing: median over %d alternating slices of libprotobuf's time / quire's "
      "(above 1: quire is faster)\n",
      kPairedRounds);
  std::printf("%-52s", "pair");
  for (const auto &dataset : datasets)
    std::printf(" %18s", dataset->name.c_str());
  std::printf("\n");
  for (const Pair &pair : kPairs) {
    std::printf("%-52s", pair.label);
    for (const auto &dataset : datasets)
      std::printf(" %17.2fx", paired_ratio(*dataset, pair));
    std::printf("\n");
  }
}

// Arena decode at scale: one GoogleMessage2 holding flat records (a few scalars and a short text
// each) up to the size, decoded into an arena with no caller block and the default backing
// allocator, then reset, round after round, as a server loop would. Linear means the same time per
// byte at every size; what breaks it is memory that goes back to the system at every reset and
// faults in again. libprotobuf's Arena, parsing the same bytes, is the reference.
void scale_mode() {
  std::printf("\nArena decode and reset of flat records, ns per wire byte (best of 5 runs)\n");
  std::printf("%12s %14s %14s\n", "wire bytes", "quire arena", "libprotobuf");
  // Targets grow fourfold from 64 KiB to 64 MiB, giving six sizes.
  for (size_t target = size_t{64} << 10; target <= size_t{64} << 20; target *= 4) {
    benchmarks::proto2::nogroups::GoogleMessage2 records;
    size_t size = 0;
    // Each record's ByteSizeLong plus 3 counts toward the target, and records are added until that
    // running estimate reaches it.
    for (uint64_t i = 0; size < target; ++i) {
      auto *record = records.add_group1();
      record->set_field11(static_cast<float>(i));
      record->set_field15(i * 2654435761u);
      record->set_field5(static_cast<int32_t>(i % 1000));
      record->set_field28(7);
      record->set_field12("record");
      size += static_cast<size_t>(record->ByteSizeLong()) + 3;
    }
    const std::string wire = records.SerializeAsString();
    const auto *bytes = reinterpret_cast<const uint8_t *>(wire.data());
    // About 256 MiB of decoding per run, never fewer than 3 rounds. 64 KiB gives roughly 4096
    // rounds, and near 64 MiB the floor of 3 can apply.
    const size_t rounds = std::max<size_t>(3, (size_t{256} << 20) / wire.size());
    quire_arena arena;
    // No caller block and zero size, so every byte the arena uses comes from its default backing
    // allocator.
    quire_arena_init(&arena, nullptr, 0, nullptr);
    const quire_allocator allocator = quire_arena_allocator(&arena);
    google::protobuf::Arena pb_arena;
    double best_quire = 1e30, best_protobuf = 1e30;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      for (size_t r = 0; r < rounds; ++r) {
        // The decoded message is discarded without a free; the reset reclaims everything it
        // allocated.
        keep(quire_message_unpack(&benchmarks__proto2__nogroups__GoogleMessage2_descriptor,
                                  &allocator, wire.size(), bytes));
        quire_arena_reset(&arena);
      }
      best_quire =
          std::min(best_quire,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      for (size_t r = 0; r < rounds; ++r) {
        auto *m =
            google::protobuf::Arena::CreateMessage<benchmarks::proto2::nogroups::GoogleMessage2>(
                &pb_arena);
        m->ParseFromArray(wire.data(), static_cast<int>(wire.size()));
        keep(m);
        pb_arena.Reset();
      }
      best_protobuf =
          std::min(best_protobuf,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    quire_arena_release(&arena);
    // Converts a run's best seconds into nanoseconds per wire byte: seconds × 1e9 divided by
    // rounds × bytes.
    const double scale = 1e9 / (static_cast<double>(rounds) * static_cast<double>(wire.size()));
    std::printf("%12zu %14.2f %14.2f\n", wire.size(), best_quire * scale, best_protobuf * scale);
  }
}

// Runs one operation untimed so an instruction counter sees only that work. A bad count, dataset
// or operation returns 2.
int repeat_mode(const std::vector<std::unique_ptr<Dataset> > &datasets, const char *dataset_name,
                const char *operation, const char *count) {
  char *end = nullptr;
  const unsigned long long n = std::strtoull(count, &end, 10);
  // Rejects an empty count and any trailing text, so "10x" fails rather than running 10.
  if (end == count || *end != '\0') {
    std::fprintf(stderr, "quire_bench: bad count %s\n", count);
    return 2;
  }
  for (const auto &dataset : datasets) {
    // Only the first dataset with a matching name is tried. An unknown operation returns 2 at once
    // instead of searching further datasets.
    if (dataset->name != dataset_name) continue;
    for (const OpInfo &info : kOps) {
      if (std::strcmp(info.name, operation) != 0) continue;
      dataset->run(info.op, static_cast<size_t>(n));
      std::printf("%s %s %llu iterations of %zu wire bytes\n", dataset_name, operation, n,
                  dataset->wire_bytes);
      return 0;
    }
    std::fprintf(stderr, "quire_bench: no operation %s\n", operation);
    return 2;
  }
  std::fprintf(stderr, "quire_bench: no dataset %s\n", dataset_name);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  const std::string directory = data_directory();
  // Loading also runs every cross-check, so each mode, including --list-data and --scale, exits 1
  // if the libraries disagree on any present dataset.
  std::vector<std::unique_ptr<Dataset> > datasets = load_datasets(directory);
  // Tested before the empty-data check, so --list-data can print "none".
  if (argc >= 2 && std::strcmp(argv[1], "--list-data") == 0) {
    if (datasets.empty()) std::printf("none\n");
    for (const auto &dataset : datasets) {
      for (const OpInfo &info : kOps)
        std::printf("%s %s %zu\n", dataset->name.c_str(), info.name, dataset->wire_bytes);
    }
    return 0;
  }
  if (datasets.empty()) {
    std::printf(
        "quire_bench: no benchmark data under %s (set QUIRE_BENCH_DATA_DIR); nothing to "
        "run\n",
        directory.c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--repeat") == 0) {
    if (argc != 5) {
      std::fprintf(stderr, "usage: quire_bench --repeat DATASET OPERATION COUNT\n");
      return 2;
    }
    return repeat_mode(datasets, argv[2], argv[3], argv[4]);
  }
  // --scale builds its own data but is still reached only when at least one dataset file is
  // present.
  if (argc >= 2 && std::strcmp(argv[1], "--scale") == 0) {
    scale_mode();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--paired") == 0) {
    print_paired_table(datasets);
    return 0;
  }
  std::printf("quire_bench: %zu datasets from %s; both libraries agree on every payload\n",
              datasets.size(), directory.c_str());

  for (const auto &dataset : datasets) {
    // The lambda captures a raw pointer, valid because datasets outlives RunSpecifiedBenchmarks.
    Dataset *d = dataset.get();
    for (const OpInfo &info : kOps) {
      const Op op = info.op;
      benchmark::RegisterBenchmark(
          benchmark_name(*d, op).c_str(), [d, op](benchmark::State &state) {
            // One framework iteration is one pass over every payload, so bytes processed are
            // iterations × wire_bytes.
            for (auto _ : state)
              d->run(op, 1);
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                    static_cast<int64_t>(d->wire_bytes));
          });
    }
  }
  // Called after registration, so the benchmark flags, such as filters and repetitions, apply to
  // the benchmarks registered above.
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The ratio table reads what the reporter collected. The paired table then times again with its
  // own timer.
  print_ratio_table(datasets, reporter);
  print_paired_table(datasets);
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}

#endif

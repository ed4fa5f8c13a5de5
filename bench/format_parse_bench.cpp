// SPDX-License-Identifier: MIT
// quire's JSON and text parsers against libprotobuf's (util::JsonStringToMessage,
// TextFormat::Parser) on Google's benchmark datasets, in one run. Each payload is printed once by
// libprotobuf (MessageToJsonString, TextFormat::PrintToString); both libraries then parse the same
// text, and throughput is reported in MB/s of text. Before anything is timed, quire's tree must
// pack to bytes that libprotobuf reads as the values of its own parse, so a fast wrong answer
// stops the run. The ratio table at the end divides quire's throughput by libprotobuf's.
//
//   quire_format_parse_bench [benchmark flags]
//   quire_format_parse_bench --repeat DATASET OP N   one operation N times, untimed (callgrind)
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks.pb.h"
#include "google_message1/proto2/benchmark_message1_proto2.pb.h"
#include "google_message1/proto2/benchmark_message1_proto2.quire.h"
#include "google_message1/proto3/benchmark_message1_proto3.pb.h"
#include "google_message1/proto3/benchmark_message1_proto3.quire.h"
#include "google_message2_nogroups/benchmark_message2_nogroups.pb.h"
#include "google_message2_nogroups/benchmark_message2_nogroups.quire.h"
#include "quire.h"

namespace {

namespace pb = google::protobuf;

// The order is relied on elsewhere: kOpNames is indexed by the enum value, main treats values
// below 2 as JSON, and the ratio table pairs entry format*2 (quire) with format*2+1 (libprotobuf)
// of the same format.
enum class Op { kQuireJson, kProtobufJson, kQuireText, kProtobufText };
// These strings are the benchmark name suffixes, the OP argument accepted by --repeat, and part of
// the keys of the throughput map, so changing one changes all three.
constexpr const char *kOpNames[] = {"quire/json_parse+free", "libprotobuf/JsonStringToMessage",
                                    "quire/text_parse+free", "libprotobuf/TextFormat::Parse"};

// One dataset's payloads, held already printed in both text formats so that parsing alone is
// timed.
struct Dataset {
  std::string name;
  // Used for quire's parsers, while prototype is the libprotobuf type that every comparison and
  // libprotobuf parse creates its messages from through New().
  const quire_message_descriptor *descriptor;
  const pb::Message *prototype;
  std::vector<std::string> json;
  std::vector<std::string> text;
  // Totals over all payloads, so one pass of run() with one iteration reads exactly json_bytes or
  // text_bytes of input.
  size_t json_bytes = 0, text_bytes = 0;
};

// A set, non-empty QUIRE_BENCH_DATA_DIR overrides the directory compiled in; an empty value falls
// back to the default.
std::string data_directory() {
  const char *from_environment = std::getenv("QUIRE_BENCH_DATA_DIR");
  if (from_environment != nullptr && from_environment[0] != '\0') return from_environment;
  return QUIRE_BENCH_DEFAULT_DATA_DIR;
}

// Returns false without appending when the file is missing or unreadable, or when any payload
// fails to parse or print; the partly built dataset is dropped, so a dataset is either whole or
// absent.
bool load(const char *file, const char *name, const quire_message_descriptor *descriptor,
          const pb::Message *prototype, std::vector<Dataset> &out) {
  std::ifstream in(data_directory() + "/" + file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  benchmarks::BenchmarkDataset set;
  if (!set.ParseFromString(bytes)) return false;
  Dataset dataset{name, descriptor, prototype, {}, {}};
  for (const std::string &payload : set.payload()) {
    // New() on the default instance gives an empty message of the dataset's own type.
    std::unique_ptr<pb::Message> message(prototype->New());
    if (!message->ParseFromString(payload)) return false;
    std::string json, text;
    if (!pb::util::MessageToJsonString(*message, &json).ok()) return false;
    if (!pb::TextFormat::PrintToString(*message, &text)) return false;
    dataset.json_bytes += json.size();
    dataset.text_bytes += text.size();
    dataset.json.push_back(std::move(json));
    dataset.text.push_back(std::move(text));
  }
  out.push_back(std::move(dataset));
  return true;
}

// Picks quire's JSON or text parser by format; agree() treats a null result as a failed parse.
quire_message *quire_parse(const Dataset &d, bool json, const std::string &input) {
  return json
             ? quire_json_parse(d.descriptor, nullptr, input.size(), input.data(), nullptr, nullptr)
             : quire_text_parse(d.descriptor, nullptr, input.size(), input.data(), nullptr,
                                nullptr);
}

// Both libraries read every text to the same values.
bool agree(const Dataset &d) {
  // Format 0 is JSON and 1 is text, matching the op order of the enum.
  for (int format = 0; format < 2; ++format) {
    const auto &inputs = format == 0 ? d.json : d.text;
    for (const std::string &input : inputs) {
      quire_message *tree = quire_parse(d, format == 0, input);
      if (tree == nullptr) return false;
      // Sizing the string to the packed size first lets pack write straight into its buffer; the
      // bytes are then compared as values by libprotobuf, not as quire trees.
      std::string bytes(quire_message_get_packed_size(tree), '\0');
      quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
      // The tree is freed before the comparison because the packed bytes already hold everything
      // that is compared.
      quire_message_free_unpacked(tree, nullptr);
      std::unique_ptr<pb::Message> ours(d.prototype->New()), theirs(d.prototype->New());
      if (!ours->ParseFromString(bytes)) return false;
      const bool parsed = format == 0 ? pb::util::JsonStringToMessage(input, theirs.get()).ok()
                                      : pb::TextFormat::ParseFromString(input, theirs.get());
      // The first payload that libprotobuf cannot parse, or whose values differ, fails the whole
      // dataset.
      if (!parsed || !pb::util::MessageDifferencer::Equals(*ours, *theirs)) return false;
    }
  }
  return true;
}

// Makes `iterations` passes over every payload of one format; each parse builds a message and
// frees it, so both libraries are timed with allocation and teardown included. Parse results are
// not checked here, since agree() has already run.
void run(const Dataset &d, Op op, size_t iterations) {
  const bool json = op == Op::kQuireJson || op == Op::kProtobufJson;
  const auto &inputs = json ? d.json : d.text;
  for (size_t i = 0; i < iterations; ++i) {
    for (const std::string &input : inputs) {
      switch (op) {
        case Op::kQuireJson:
        case Op::kQuireText: {
          quire_message *tree = quire_parse(d, json, input);
          benchmark::DoNotOptimize(tree);
          quire_message_free_unpacked(tree, nullptr);
          break;
        }
        case Op::kProtobufJson: {
          std::unique_ptr<pb::Message> message(d.prototype->New());
          // The unique_ptr destroys the message at the end of the case, matching the free that
          // quire's branch pays.
          benchmark::DoNotOptimize(pb::util::JsonStringToMessage(input, message.get()).ok());
          break;
        }
        case Op::kProtobufText: {
          std::unique_ptr<pb::Message> message(d.prototype->New());
          benchmark::DoNotOptimize(pb::TextFormat::ParseFromString(input, message.get()));
          break;
        }
      }
    }
  }
}

// Mean throughput of each (dataset, operation), gathered from the reporter for the ratio table.
std::map<std::string, double> throughput;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints as the console reporter does, then records each run's bytes_per_second under its
  // registered name.
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // Of the aggregates only the mean is kept; plain runs are kept as well, so for any one name
      // the last value reported wins.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) throughput[r.run_name.function_name] = it->second;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<Dataset> datasets;
  // Load failures are ignored on purpose in effect: a missing dataset is skipped and the others
  // still run.
  load("google_message1/proto2/dataset.google_message1_proto2.pb", "message1_proto2",
       &benchmarks__proto2__GoogleMessage1_descriptor,
       &benchmarks::proto2::GoogleMessage1::default_instance(), datasets);
  load("google_message1/proto3/dataset.google_message1_proto3.pb", "message1_proto3",
       &benchmarks__proto3__GoogleMessage1_descriptor,
       &benchmarks::proto3::GoogleMessage1::default_instance(), datasets);
  load("google_message2_nogroups/dataset.google_message2_nogroups.pb", "message2_nogroups",
       &benchmarks__proto2__nogroups__GoogleMessage2_descriptor,
       &benchmarks::proto2::nogroups::GoogleMessage2::default_instance(), datasets);
  if (datasets.empty()) {
    std::printf("quire_format_parse_bench: no datasets under %s; nothing to run\n",
                data_directory().c_str());
    return 0;
  }
  // Agreement is checked before either mode, so --repeat also only measures data that both
  // libraries read alike; a mismatch exits with 1.
  for (const Dataset &d : datasets) {
    if (!agree(d)) {
      std::fprintf(stderr, "%s: quire and libprotobuf read the texts differently\n",
                   d.name.c_str());
      return 1;
    }
  }
  // This is tested before benchmark::Initialize sees the arguments. For example, `--repeat
  // message1_proto3 quire/json_parse+free 1000` makes 1000 passes over every JSON payload of that
  // dataset. A count that strtoull cannot read becomes 0, and nothing runs.
  if (argc == 5 && std::strcmp(argv[1], "--repeat") == 0) {
    for (const Dataset &d : datasets) {
      for (int op = 0; op < 4; ++op) {
        if (d.name == argv[2] && std::strcmp(kOpNames[op], argv[3]) == 0) {
          run(d, static_cast<Op>(op), std::strtoull(argv[4], nullptr, 10));
          return 0;
        }
      }
    }
    // Exit code 2 keeps a bad argument apart from a disagreement, which exits with 1.
    std::fprintf(stderr, "no such dataset or operation\n");
    return 2;
  }
  for (const Dataset &d : datasets) {
    for (int op = 0; op < 4; ++op) {
      const bool json = op < 2;
      const size_t bytes = json ? d.json_bytes : d.text_bytes;
      // The lambda holds d by reference into datasets, so the vector must not grow or be destroyed
      // while benchmarks run; nothing is added after this loop.
      benchmark::RegisterBenchmark(
          (d.name + "/" + kOpNames[op]).c_str(), [&d, op, bytes](benchmark::State &state) {
            for (auto _ : state)
              run(d, static_cast<Op>(op), 1);
            // This is the bytes of one pass times the pass count; for example, 500 iterations over
            // 40,000 bytes of text report 20,000,000 bytes, from which the library derives
            // bytes_per_second.
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
          });
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-20s %-8s %12s\n", "dataset", "format", "quire/libpb");
  for (const Dataset &d : datasets) {
    for (int format = 0; format < 2; ++format) {
      // For format 1 this reads kOpNames[2] and [3], the text pair. operator[] yields 0 for a
      // benchmark that a filter kept from running.
      const double ours = throughput[d.name + "/" + kOpNames[format * 2]];
      const double theirs = throughput[d.name + "/" + kOpNames[format * 2 + 1]];
      // This skips a row whose libprotobuf side did not run, so there is never a division by zero;
      // if only quire's side is missing, the row shows 0.00x.
      if (theirs > 0)
        std::printf("%-20s %-8s %11.2fx\n", d.name.c_str(), format == 0 ? "json" : "text",
                    ours / theirs);
    }
  }
  return 0;
}

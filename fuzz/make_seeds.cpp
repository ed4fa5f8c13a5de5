// SPDX-License-Identifier: MIT
// Writes raw seed inputs for every fuzz target into <out>/<target>/: valid encodings of the test
// schemas (random messages written by libprotobuf, in binary, JSON and the text format) and every
// malformed byte string of the decoder tests, whose hex literals are read from the test sources
// given on the command line. The checked-in corpora are these seeds after libFuzzer's merge (see
// fuzz/README.md).
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "group_twins.h"
#include "random_tree.h"
#include "schema_roots.h"

namespace {

namespace fs = std::filesystem;
namespace pb = google::protobuf;

void write(const fs::path &dir, const std::string &name, const std::string &bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Every string literal of a test source that is nothing but pairs of hex digits.
std::vector<std::string> hex_literals(const char *path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  static const std::regex literal("\"((?:[0-9A-Fa-f]{2}\\s?)+)\"");
  std::vector<std::string> out;
  for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
    std::string bytes;
    const std::string digits = std::regex_replace((*it)[1].str(), std::regex("\\s"), "");
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const fs::path out = argv[1];
  quire_test::Random random(0x5eed);
  int index = 0;
  auto emit = [&](uint8_t root, const std::string &message, const char *kind) {
    const std::string name = std::string(kind) + "_" + std::to_string(index++);
    const std::string rooted = std::string(1, static_cast<char>(root)) + message;
    write(out / "generated", name, rooted);
    write(out / "differential", name, rooted);
    write(out / "allocfail", name,
          std::string(1, static_cast<char>(root)) + static_cast<char>(random() & 0xFF) +
              static_cast<char>(random() & 0xFF) + message);
  };
  for (uint8_t root = 0; root < quire::fuzzing::kAllocFailRootCount; ++root) {
    const pb::Descriptor *type = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
        quire::fuzzing::kRoots[root].descriptor->name);
    const pb::Message *prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
    for (int depth = 0; depth <= 2; ++depth) {
      for (int i = 0, kept = 0; i < 200 && kept < 40; ++i) {
        std::unique_ptr<pb::Message> message(prototype->New());
        quire_test::fill_random(message.get(), random, depth);
        const std::string bytes = message->SerializeAsString();
        if (bytes.size() > 1500) continue;
        emit(root, bytes, "valid");
        std::string json, text;
        if (pb::util::MessageToJsonString(*message, &json).ok())
          write(out / "json_parse", "valid_" + std::to_string(index++),
                std::string(1, static_cast<char>(root)) + json);
        if (pb::TextFormat::PrintToString(*message, &text))
          write(out / "text_parse", "valid_" + std::to_string(index++),
                std::string(1, static_cast<char>(root)) + text);
        ++kept;
      }
    }
  }
  // The format targets read the group schema too: its roots follow the ones above in kRoots.
  // libprotobuf's JSON util cannot print groups; the twin of the type prints them (group_twins.h).
  quire_test::GroupTwins twins;
  for (size_t root = quire::fuzzing::kAllocFailRootCount; root < quire::fuzzing::kRootCount;
       ++root) {
    const std::string root_byte(1, static_cast<char>(quire::fuzzing::root_byte(root)));
    const pb::Descriptor *type = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(
        quire::fuzzing::kRoots[root].descriptor->name);
    const pb::Message *prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
    for (int depth = 0; depth <= 2; ++depth) {
      for (int i = 0, kept = 0; i < 200 && kept < 10; ++i) {
        std::unique_ptr<pb::Message> message(prototype->New());
        quire_test::fill_random(message.get(), random, depth);
        const std::string bytes = message->SerializeAsString();
        if (bytes.size() > 1500) continue;
        write(out / "format_round_trip", "valid_" + std::to_string(index++), root_byte + bytes);
        std::unique_ptr<pb::Message> twin = twins.new_twin(type);
        quire_test::copy_by_number(*message, twin.get());
        std::string json, text;
        if (pb::util::MessageToJsonString(*twin, &json).ok())
          write(out / "json_parse", "valid_" + std::to_string(index++), root_byte + json);
        if (pb::TextFormat::PrintToString(*message, &text))
          write(out / "text_parse", "valid_" + std::to_string(index++), root_byte + text);
        ++kept;
      }
    }
  }
  for (int i = 2; i < argc; ++i) {
    for (const std::string &bytes : hex_literals(argv[i])) {
      write(out / "unpack", "test_" + std::to_string(index++), bytes);
      for (uint8_t root = 0; root < quire::fuzzing::kAllocFailRootCount; ++root)
        emit(root, bytes, "test");
    }
  }
  return 0;
}

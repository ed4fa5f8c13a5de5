// SPDX-License-Identifier: MIT
// The JSON and text parsers against libprotobuf's printers: random messages of every test schema,
// printed by libprotobuf (util::MessageToJsonString, TextFormat), parsed by quire; the tree must
// hold the values libprotobuf's own parser reads from the same text. Every parse also runs under
// an allocator that fails each allocation in turn on a sample of messages, and must release
// everything it took.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "generated_roots.h"
#include "group_twins.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;
using quire_test::new_reference;
using quire_test::same_values;
using quire_test::schema_types;

constexpr int kMessagesPerType = 300;
constexpr int kDepth = 3;

enum class Format { kJson, kText };

quire_message *parse(Format format, const quire_message_descriptor *d, const std::string &text,
                     const quire_allocator *allocator, quire_status *status) {
  if (format == Format::kJson)
    return quire_json_parse(d, allocator, text.size(), text.data(), nullptr, status);
  return quire_text_parse(d, allocator, text.size(), text.data(), nullptr, status);
}

// Parses `text` with every allocation failing in turn: each attempt fails cleanly and releases
// everything, until one succeeds.
void expect_clean_allocation_failures(Format format, const quire_message_descriptor *d,
                                      const std::string &text) {
  for (size_t k = 1;; ++k) {
    quire::testing::CountingAllocator allocator;
    allocator.fail_at(k);
    quire_status status{};
    quire_message *tree = parse(format, d, text, allocator.get(), &status);
    if (tree != nullptr) {
      quire_message_free_unpacked(tree, allocator.get());
      EXPECT_TRUE(allocator.balanced());
      return;
    }
    ASSERT_EQ(status.code, QUIRE_ERROR_NO_MEMORY) << "allocation " << k << ": " << status.message;
    ASSERT_TRUE(allocator.balanced()) << "allocation " << k;
  }
}

struct Case {
  const quire_message_descriptor *type;
  Format format;
};

class ParseDifferential : public testing::TestWithParam<Case> {};

TEST_P(ParseDifferential, LibprotobufsPrintParsesToTheSameValues) {
  const auto [d, format] = GetParam();
  quire_test::Random random((format == Format::kJson ? 0x15000000u : 0x7e000000u) ^
                            std::hash<std::string>{}(d->name));
  pb::util::JsonPrintOptions json_options;
  quire_test::GroupTwins twins;
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " message " + std::to_string(i));
    std::unique_ptr<pb::Message> original = new_reference(d);
    quire_test::fill_random(original.get(), random, kDepth);
    // Through bytes first: a map filled through reflection may hold repeated keys.
    std::unique_ptr<pb::Message> expected = new_reference(d);
    ASSERT_TRUE(expected->ParseFromString(original->SerializeAsString()));
    std::string text;
    if (format == Format::kJson && quire_test::reaches_group(expected->GetDescriptor())) {
      // libprotobuf's JSON util cannot print groups; the twin prints them as the mapping says.
      std::unique_ptr<pb::Message> twin = twins.new_twin(expected->GetDescriptor());
      quire_test::copy_by_number(*expected, twin.get());
      ASSERT_TRUE(pb::util::MessageToJsonString(*twin, &text, json_options).ok());
    } else if (format == Format::kJson) {
      ASSERT_TRUE(pb::util::MessageToJsonString(*expected, &text, json_options).ok());
    } else {
      ASSERT_TRUE(pb::TextFormat::PrintToString(*expected, &text));
    }
    SCOPED_TRACE(text.substr(0, 400));

    quire_status status{};
    quire_message *tree = parse(format, d, text, nullptr, &status);
    ASSERT_NE(tree, nullptr) << status.message << " at " << status.offset;
    EXPECT_EQ(status.code, QUIRE_OK);
    EXPECT_EQ(quire_message_check(tree), 1);
    std::unique_ptr<pb::Message> values = new_reference(d);
    quire_test::to_reference(tree, values.get());
    std::string report;
    EXPECT_TRUE(same_values(*expected, *values, &report)) << report;
    quire_message_free_unpacked(tree, nullptr);
    if (i % 50 == 0) expect_clean_allocation_failures(format, d, text);
    if (HasFailure()) return;
  }
}

std::vector<Case> cases() {
  std::vector<Case> all;
  std::vector<const quire_message_descriptor *> types = schema_types();
  for (const quire_message_descriptor *d : quire_test::group_schema_types())
    types.push_back(d);
  for (const quire_message_descriptor *d : types) {
    all.push_back({d, Format::kJson});
    all.push_back({d, Format::kText});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Schemas, ParseDifferential, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                           std::string name = info.param.type->c_name;
                           name += info.param.format == Format::kJson ? "_json" : "_text";
                           for (char &c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace

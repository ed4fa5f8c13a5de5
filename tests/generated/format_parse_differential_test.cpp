// SPDX-License-Identifier: MIT
// The JSON and text parsers against libprotobuf's printers: random messages of every test schema,
// printed by libprotobuf (util::MessageToJsonString, TextFormat), parsed by quire; the tree must
// hold the values libprotobuf's own parser reads from the same text. Every parse also runs under
// an allocator that fails each allocation in turn on a sample of messages, and must release
// everything it took.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "generated_roots.h"
#include "random_tree.h"

namespace {

namespace pb = google::protobuf;

constexpr int kMessagesPerType = 300;
constexpr int kDepth = 3;

std::unique_ptr<pb::Message> new_reference(const quire_message_descriptor *d) {
  const pb::Message *prototype =
      pb::MessageFactory::generated_factory()->GetPrototype(quire_test::reference_descriptor(d));
  return std::unique_ptr<pb::Message>(prototype->New());
}

bool same_values(const pb::Message &a, const pb::Message &b, std::string *report) {
  pb::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  pb::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  differencer.ReportDifferencesToString(report);
  return differencer.Compare(a, b);
}

std::vector<const quire_message_descriptor *> schema_types() {
  return {
      &qt__common__Point_descriptor,  &qt__p2__Required_descriptor,  &qt__p2__Optional_descriptor,
      &qt__p2__Repeated_descriptor,   &qt__p2__Packed_descriptor,    &qt__p2__Defaults_descriptor,
      &qt__p2__Oneofs_descriptor,     &qt__p2__Numbers_descriptor,   &qt__p2__Keywords_descriptor,
      &qt__p2__Outer_descriptor,      &qt__p2__Maps_descriptor,      &qt__p2__Empty_descriptor,
      &qt__p2__Everything_descriptor, &qt__p3__Implicit_descriptor,  &qt__p3__Optional_descriptor,
      &qt__p3__Repeated_descriptor,   &qt__p3__Unpacked_descriptor,  &qt__p3__Oneofs_descriptor,
      &qt__p3__Maps_descriptor,       &qt__p3__Everything_descriptor};
}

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
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " message " + std::to_string(i));
    std::unique_ptr<pb::Message> original = new_reference(d);
    quire_test::fill_random(original.get(), random, kDepth);
    // Through bytes first: a map filled through reflection may hold repeated keys.
    std::unique_ptr<pb::Message> expected = new_reference(d);
    ASSERT_TRUE(expected->ParseFromString(original->SerializeAsString()));
    std::string text;
    if (format == Format::kJson) {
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
  for (const quire_message_descriptor *d : schema_types()) {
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

// SPDX-License-Identifier: MIT
// What a hostile text can make the JSON and text parsers spend. Each shape is parsed at two sizes,
// 8x apart: a linear parser spends about the same per input byte at both, a quadratic one 8x as
// much at the larger. The test holds the work per byte (best of three timings of the thread's CPU
// time; the ratio, not the absolute figure, so a slow machine does not fail it) and the bytes
// allocated per input byte, which a regrowing array would multiply. Large schemas (a 10,000-value
// enum, a 3,000-field message) are built here at run time, as a hand-written descriptor would be.
// Run with --gtest_also_run_disabled_tests to print the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "generated_roots.h"
#include "qt/p2/groups.quire.h"

namespace {

using quire::testing::CountingAllocator;

// ---------------------------------------------------------------------------------------------
// Schemas built at run time

// enum Huge { HUGE_V0 = 0; ... HUGE_V9999 = 9999; }
struct HugeEnum {
  std::vector<std::string> names;
  std::vector<quire_enum_value> values;
  std::vector<quire_enum_value_index> index;
  quire_int_range ranges[2];
  quire_enum_descriptor descriptor{};

  explicit HugeEnum(uint32_t count) : names(count), values(count), index(count) {
    for (uint32_t i = 0; i < count; ++i)
      names[i] = "HUGE_V" + std::to_string(i);
    for (uint32_t i = 0; i < count; ++i) {
      values[i] = {names[i].c_str(), names[i].c_str(), static_cast<int32_t>(i)};
      index[i] = {names[i].c_str(), i};
    }
    std::sort(index.begin(), index.end(),
              [](const auto &a, const auto &b) { return std::strcmp(a.name, b.name) < 0; });
    ranges[0] = {0, 0};
    ranges[1] = {static_cast<int32_t>(count), static_cast<int32_t>(count)};
    descriptor.name = "cost.Huge";
    descriptor.value_count = count;
    descriptor.values = values.data();
    descriptor.name_index_count = count;
    descriptor.name_index = index.data();
    descriptor.range_count = 1;
    descriptor.number_ranges = ranges;
  }
};

// A message of `count` fields: repeated int32 field_1 ... field_<count> (JSON names field1 ...),
// or, with an enum type, one repeated enum field `colors`.
struct RuntimeMessage {
  std::vector<std::string> names, json_names;
  std::vector<quire_field_descriptor> fields;
  std::vector<quire_field_format> formats;
  std::vector<uint32_t> by_name;
  quire_int_range ranges[2];
  quire_format_metadata format{};
  quire_message_extras extras{};
  quire_message_descriptor descriptor{};

  RuntimeMessage(uint32_t count, const quire_enum_descriptor *colors)
      : names(count), json_names(count), fields(count), formats(count), by_name(count) {
    uint32_t offset = sizeof(quire_message);
    for (uint32_t i = 0; i < count; ++i) {
      quire_field_descriptor &field = fields[i];
      field = {};
      field.number = i + 1;
      if (colors != nullptr) {
        names[i] = json_names[i] = "colors";
        field.label = QUIRE_LABEL_REPEATED;
        field.type = QUIRE_TYPE_ENUM;
        field.presence_offset = offset;
        field.offset = offset + sizeof(size_t);
        offset += sizeof(size_t) + sizeof(void *);
        formats[i] = {nullptr, colors, 0, 0};
      } else {
        names[i] = "field_" + std::to_string(i + 1);
        json_names[i] = "field" + std::to_string(i + 1);
        field.label = QUIRE_LABEL_REPEATED;
        field.type = QUIRE_TYPE_INT32;
        field.presence_offset = offset;
        field.offset = offset + sizeof(size_t);
        offset += sizeof(size_t) + sizeof(void *);
        formats[i] = {nullptr, nullptr, 0, 0};
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      fields[i].name = names[i].c_str();
      formats[i].json_name = json_names[i].c_str();
      by_name[i] = i;
    }
    std::sort(by_name.begin(), by_name.end(),
              [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    ranges[0] = {1, 0};
    ranges[1] = {static_cast<int32_t>(count + 1), static_cast<int32_t>(count)};
    format = {"cost.Runtime", QUIRE_WELL_KNOWN_NONE, QUIRE_FORMAT_PROTO3, formats.data(), 0,
              nullptr};
    extras.size = sizeof extras;
    extras.format = &format;
    descriptor.magic = QUIRE_MESSAGE_DESCRIPTOR_MAGIC;
    descriptor.name = "cost.Runtime";
    descriptor.instance_size = (offset + 7) / 8 * 8;
    descriptor.field_count = count;
    descriptor.fields = fields.data();
    descriptor.field_order_by_name = by_name.data();
    descriptor.range_count = 1;
    descriptor.number_ranges = ranges;
    descriptor.extras = &extras;
  }
};

const HugeEnum &huge_enum() {
  static const HugeEnum e(10000);
  return e;
}
const RuntimeMessage &colors_message() {
  static const RuntimeMessage m(1, &huge_enum().descriptor);
  return m;
}
const RuntimeMessage &wide_message() {
  static const RuntimeMessage m(3000, nullptr);
  return m;
}

// ---------------------------------------------------------------------------------------------
// Shapes

struct Shape {
  const char *name;
  bool json;
  const quire_message_descriptor *type;
  // The input of about `target` bytes.
  std::function<std::string(size_t target)> input;
  bool ignore_unknown = false;
};

// `head`, then `unit` produced for i = 0, 1, ... joined by `separator` while the input stays
// below `target`, then `tail`.
std::string repeat(const std::string &head, const std::function<std::string(size_t)> &unit,
                   const char *separator, const std::string &tail, size_t target) {
  std::string out = head;
  for (size_t i = 0;; ++i) {
    const std::string next = unit(i);
    if (out.size() + next.size() + tail.size() > target) break;
    if (i != 0) out += separator;
    out += next;
  }
  return out + tail;
}

std::string nested_any(size_t depth, const std::string &inner) {
  std::string out = inner;
  for (size_t i = 0; i < depth; ++i)
    out = R"({"@type": "type.googleapis.com/google.protobuf.Any", "value": )" + out + "}";
  return out;
}

std::vector<Shape> shapes() {
  const quire_message_descriptor *colors = &colors_message().descriptor;
  const quire_message_descriptor *wide = &wide_message().descriptor;
  return {
      {"JSON: unknown enum names among numbers in an array, ignored", true, colors,
       [](size_t target) {
         // The first half numbers, the rest names nobody declared.
         return repeat(
             R"({"colors": [)",
             [target](size_t i) { return i * 4 < target / 2 ? std::string("0") : "\"X\""; }, ",",
             "]}", target);
       },
       true},
      {"JSON: names of a 10,000-value enum", true, colors,
       [](size_t target) {
         return repeat(R"({"colors": [)", [](size_t) { return std::string("\"HUGE_V9999\""); }, ",",
                       "]}", target);
       }},
      {"text: names of a 10,000-value enum", false, colors,
       [](size_t target) {
         return repeat(
             "", [](size_t) { return std::string("colors: HUGE_V9999"); }, " ", "", target);
       }},
      {"JSON: unknown keys into a 3,000-field message, ignored", true, wide,
       [](size_t target) {
         return repeat(
             "{", [](size_t i) { return "\"nope" + std::to_string(i) + "\": 1"; }, ",", "}",
             target);
       },
       true},
      {"JSON: small messages in an array, keys out of field order", true,
       &qt__p3__Repeated_descriptor,
       [](size_t target) {
         return repeat(R"({"fMessage": [)",
                       [](size_t) { return std::string(R"({"label": "a", "y": 1, "x": 2})"); }, ",",
                       "]}", target);
       }},
      {"text: fields of a 3,000-field message by name, out of order", false, wide,
       [](size_t target) {
         return repeat(
             "",
             [](size_t i) {
               return "field_" + std::to_string(3000 - i % 3000) + ": " + std::to_string(i);
             },
             " ", "", target);
       }},
      {"text: groups by their type names, nested", false, &qt__p2__groups__Outer_descriptor,
       [](size_t target) {
         return repeat(
             "",
             [](size_t) {
               return std::string(
                   "Item { inner { Many { id: 1 } Single { must: 3 Deep { Deeper { blob: \"b\" } "
                   "} } } rank: 2 }");
             },
             " ", "", target);
       }},
      {"JSON: nested Any, 8 levels, around a Struct", true, &google__protobuf__Any_descriptor,
       [](size_t target) {
         const std::string wrapped = nested_any(8, "@");
         const size_t at = wrapped.find("@}");
         std::string open = wrapped.substr(0, at), close = wrapped.substr(at + 1);
         open += R"({"@type": "type.googleapis.com/google.protobuf.Struct", "value": )";
         close = "}" + close;
         return repeat(
             open + "{", [](size_t i) { return "\"k" + std::to_string(i) + "\": \"v\""; }, ",",
             "}" + close, target);
       }},
      {"JSON: deep nesting inside ignored keys (90 levels)", true, &qt__p3__Implicit_descriptor,
       [](size_t target) {
         return repeat(
             "{",
             [](size_t i) {
               return "\"nope" + std::to_string(i) + "\": " + std::string(90, '[') +
                      std::string(90, ']');
             },
             ",", "}", target);
       },
       true},
      {"JSON: a long string of escapes", true, &qt__p3__Implicit_descriptor,
       [](size_t target) {
         return repeat(R"({"fString": ")", [](size_t) { return std::string(R"(\n\u00e9\\)"); }, "",
                       "\"}", target);
       }},
      {"text: a long string of escapes", false, &qt__p3__Implicit_descriptor,
       [](size_t target) {
         return repeat(
             "f_string: \"", [](size_t) { return std::string(R"(\303\251\n\x41)"); }, "", "\"",
             target);
       }},
  };
}

const quire_message_descriptor *const kRegistry[] = {&google__protobuf__Any_descriptor,
                                                     &google__protobuf__Struct_descriptor};

struct Cost {
  size_t bytes;
  double seconds_per_byte;
  double allocated_per_byte;
};

// CPU time of this thread: other jobs on a shared machine do not count in it.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Cost measure(const Shape &shape, size_t target) {
  const std::string input = shape.input(target);
  Cost cost{input.size(), 1e9, 0};
  for (int run = 0; run < 3; ++run) {
    CountingAllocator allocator;
    quire_status status{};
    const double start = thread_seconds();
    quire_message *tree;
    if (shape.json) {
      quire_json_options options{};
      options.types = kRegistry;
      options.type_count = std::size(kRegistry);
      options.ignore_unknown_fields = shape.ignore_unknown;
      tree = quire_json_parse(shape.type, allocator.get(), input.size(), input.data(), &options,
                              &status);
    } else {
      quire_text_options options{};
      tree = quire_text_parse(shape.type, allocator.get(), input.size(), input.data(), &options,
                              &status);
    }
    const double seconds = thread_seconds() - start;
    EXPECT_NE(tree, nullptr) << shape.name << ": " << status.message;
    cost.seconds_per_byte = std::min(cost.seconds_per_byte, seconds / input.size());
    cost.allocated_per_byte = static_cast<double>(allocator.total_bytes()) / input.size();
    quire_message_free_unpacked(tree, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
  return cost;
}

// docs/security.md's bound: work per input byte that does not grow with the input (times the log
// of the schema's size for name lookups), and memory per input byte that does not either.
TEST(FormatParseCost, WorkPerByteDoesNotGrowWithTheInput) {
  for (const Shape &shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const Cost small = measure(shape, 32 * 1024);
    const Cost large = measure(shape, 256 * 1024);
    // 8x the input: a quadratic path spends 8x per byte. Caches and a shared machine move the
    // figure by up to 2-3x, so the line is drawn at 4x.
    EXPECT_LT(large.seconds_per_byte, 4 * small.seconds_per_byte)
        << small.seconds_per_byte * 1e9 << " ns/B at " << small.bytes << " B, "
        << large.seconds_per_byte * 1e9 << " ns/B at " << large.bytes << " B";
    // An array that regrows on every append allocates its size again per element.
    EXPECT_LT(large.allocated_per_byte, 1.25 * small.allocated_per_byte + 1);
    EXPECT_LT(large.allocated_per_byte, 32);
  }
}

TEST(FormatParseCost, DISABLED_PrintTable) {
  std::printf("%-64s %12s %12s %12s %12s\n", "shape", "ns/B 64K", "ns/B 1M", "alloc/B 64K",
              "alloc/B 1M");
  for (const Shape &shape : shapes()) {
    const Cost small = measure(shape, 64 * 1024), large = measure(shape, 1 << 20);
    std::printf("%-64s %12.2f %12.2f %12.2f %12.2f\n", shape.name, small.seconds_per_byte * 1e9,
                large.seconds_per_byte * 1e9, small.allocated_per_byte, large.allocated_per_byte);
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The JSON and text printers against libprotobuf.
//   Differential: random trees of every test schema, printed by quire and parsed by libprotobuf's
//   JSON util and TextFormat, hold the values the tree's bytes hold; the text output is also
//   compared with TextFormat's own output of those values.
//   Well-known types: canonical JSON texts go through libprotobuf (parse, serialize), quire decodes
//   and prints them, and must give the same text back.
//   Failures: values JSON cannot carry, trees the printers must refuse, and a type without
//   metadata.
#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generated_roots.h"
#include "group_twins.h"
#include "qt/common/common.pb.h"
#include "qt/p2/groups.quire.h"
#include "qt/p3/types.pb.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;
using quire_test::new_reference;
using quire_test::same_values;
using quire_test::schema_types;
using quire_test::unpack;

// Each test draws this many random trees per schema type; a test stops at its first tree that
// records a failure, so fewer may run.
constexpr int kMessagesPerType = 300;
// Passed to random_tree as the depth for every tree in these tests.
constexpr int kDepth = 3;

// An output buffer that starts on a 64-byte array inside the object. It must not be copied or
// moved, because data first points into that array; each helper below builds one on its own stack
// frame and drops it before returning.
struct Sink {
  uint8_t initial[64];
  quire_buffer_simple buffer = {
      {quire_buffer_simple_append}, sizeof initial, 0, initial, 0, nullptr};
  ~Sink() {
    // The inline array is never freed. A block is released here only when the buffer has marked
    // its data as owned, which is the case after the append function has moved the output off the
    // array.
    if (buffer.owns_data) std::free(buffer.data);
  }
  // Copies exactly len bytes, so output holding NUL bytes survives intact.
  std::string text() const {
    return std::string(reinterpret_cast<const char *>(buffer.data), buffer.len);
  }
};

// Returns the sentinel "<failed>" when the printer refuses. The status still carries the code and
// message, and the failure tests compare against that sentinel.
std::string json_of(const quire_message *tree, const quire_json_options *options,
                    quire_status *status) {
  Sink sink;
  if (!quire_json_print(tree, &sink.buffer.base, options, status)) return "<failed>";
  return sink.text();
}

// Same contract as json_of, for the text printer: "<failed>" on refusal, the printed text
// otherwise.
std::string text_of(const quire_message *tree, const quire_text_options *options,
                    quire_status *status) {
  Sink sink;
  if (!quire_text_print(tree, &sink.buffer.base, options, status)) return "<failed>";
  return sink.text();
}

// Sizes the string first and then packs into it. This relies on quire_message_pack writing exactly
// the number of bytes that quire_message_get_packed_size reported.
std::string packed(const quire_message *tree) {
  std::string bytes(quire_message_get_packed_size(tree), '\0');
  quire_message_pack(tree, reinterpret_cast<uint8_t *>(bytes.data()));
  return bytes;
}

// The option sets each random tree is printed with; libprotobuf's parser reads every one of them.
std::vector<quire_json_options> json_option_sets() {
  // plain is all zeros. all turns on emit_defaults, proto_names and enums_as_ints. indented is all
  // with indent 2, so every random tree is printed three ways.
  quire_json_options plain = {};
  quire_json_options all = {};
  all.emit_defaults = 1;
  all.proto_names = 1;
  all.enums_as_ints = 1;
  quire_json_options indented = all;
  indented.indent = 2;
  return {plain, all, indented};
}

// What JSON printed with defaults means: every unset proto2 optional scalar, text and enum field
// (outside oneofs) holds its declared default, here and in every nested message.
void set_proto2_defaults(pb::Message *message) {
  // Recurses only into message fields that are already present, so absent submessages stay absent.
  // Each element of a repeated message field is visited.
  const pb::Reflection *reflection = message->GetReflection();
  const pb::Descriptor *type = message->GetDescriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor *field = type->field(i);
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      // Map fields are message-typed but are skipped, so map values are not walked.
      if (field->is_map()) continue;
      if (field->is_repeated()) {
        for (int k = 0; k < reflection->FieldSize(*message, field); ++k)
          set_proto2_defaults(reflection->MutableRepeatedMessage(message, field, k));
      } else if (reflection->HasField(*message, field)) {
        set_proto2_defaults(reflection->MutableMessage(message, field));
      }
      continue;
    }
    // A field is left alone when it is repeated, in a real oneof, declared outside a proto2 file,
    // or already set. Only unset proto2 singular scalars reach the switch.
    if (field->is_repeated() || field->real_containing_oneof() != nullptr ||
        field->file()->syntax() != pb::FileDescriptor::SYNTAX_PROTO2 ||
        reflection->HasField(*message, field))
      continue;
    // Example: an unset proto2 int32 declared with default 7 comes out set, holding 7. The parsed
    // message then has the same field set, because the emit_defaults printer writes it out.
    switch (field->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_INT32:
        reflection->SetInt32(message, field, field->default_value_int32());
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        reflection->SetInt64(message, field, field->default_value_int64());
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        reflection->SetUInt32(message, field, field->default_value_uint32());
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        reflection->SetUInt64(message, field, field->default_value_uint64());
        break;
      case pb::FieldDescriptor::CPPTYPE_FLOAT:
        reflection->SetFloat(message, field, field->default_value_float());
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        reflection->SetDouble(message, field, field->default_value_double());
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        reflection->SetBool(message, field, field->default_value_bool());
        break;
      case pb::FieldDescriptor::CPPTYPE_ENUM:
        reflection->SetEnumValue(message, field, field->default_value_enum()->number());
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        reflection->SetString(message, field, field->default_value_string());
        break;
      // Message fields were handled above, so nothing else reaches this branch.
      default:
        break;
    }
  }
}

// libprotobuf's JSON reader takes an implicit float or double -0 for the default and drops it;
// quire prints it, as the binary form keeps it. Compared without them.
void clear_implicit_negative_zeros(pb::Message *message) {
  // Walks every message field, map entries included, and clears only implicit-presence float and
  // double fields whose value is -0.0.
  const pb::Reflection *reflection = message->GetReflection();
  const pb::Descriptor *type = message->GetDescriptor();
  for (int i = 0; i < type->field_count(); ++i) {
    const pb::FieldDescriptor *field = type->field(i);
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int k = 0; k < reflection->FieldSize(*message, field); ++k)
          clear_implicit_negative_zeros(reflection->MutableRepeatedMessage(message, field, k));
      } else if (reflection->HasField(*message, field)) {
        clear_implicit_negative_zeros(reflection->MutableMessage(message, field));
      }
      continue;
    }
    // Fields with presence keep -0, because a set field is compared as given.
    if (field->is_repeated() || field->has_presence()) continue;
    // -0.0 == 0 holds, so signbit tells the two zeros apart. A +0.0 field has signbit false and is
    // already the default.
    const bool negative_zero = (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_FLOAT &&
                                reflection->GetFloat(*message, field) == 0 &&
                                std::signbit(reflection->GetFloat(*message, field))) ||
                               (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_DOUBLE &&
                                reflection->GetDouble(*message, field) == 0 &&
                                std::signbit(reflection->GetDouble(*message, field)));
    if (negative_zero) reflection->ClearField(message, field);
  }
}

// libprotobuf's JSON util on a message, and through its twin (group_twins.h) when the type holds
// groups, which the util cannot print or read.
quire_test::GroupTwins &twins() {
  // One GroupTwins is shared by every test in the program and is created on first use; the twins
  // it makes are owned by their callers.
  static quire_test::GroupTwins instance;
  return instance;
}

// For a type that reaches no group, the util prints it directly. Otherwise the message is copied
// into a twin by field number, and the twin is printed instead.
pb::util::Status peer_to_json(const pb::Message &message, std::string *json,
                              const pb::util::JsonPrintOptions &options = {}) {
  if (!quire_test::reaches_group(message.GetDescriptor()))
    return pb::util::MessageToJsonString(message, json, options);
  std::unique_ptr<pb::Message> twin = twins().new_twin(message.GetDescriptor());
  quire_test::copy_by_number(message, twin.get());
  return pb::util::MessageToJsonString(*twin, json, options);
}

// The twin is copied back only when parsing succeeds, so on failure this function leaves the
// message as it was.
pb::util::Status peer_from_json(const std::string &json, pb::Message *message) {
  if (!quire_test::reaches_group(message->GetDescriptor()))
    return pb::util::JsonStringToMessage(json, message);
  std::unique_ptr<pb::Message> twin = twins().new_twin(message->GetDescriptor());
  const pb::util::Status status = pb::util::JsonStringToMessage(json, twin.get());
  if (status.ok()) quire_test::copy_by_number(*twin, message);
  return status;
}

// Parameterized by a quire descriptor; it is instantiated twice below, once for the plain schemas
// and once for the group schemas.
class Differential : public testing::TestWithParam<const quire_message_descriptor *> {};

TEST_P(Differential, JsonParsedByLibprotobufHoldsTheTreesValues) {
  const quire_message_descriptor *d = GetParam();
  // The seed mixes a constant unique to this test with the hash of the type name. Each type
  // therefore gets its own stream, and the three tests draw different trees.
  quire_test::Random random(0x150a0000u ^ std::hash<std::string>{}(d->name));
  const std::vector<quire_json_options> option_sets = json_option_sets();
  for (int i = 0; i < kMessagesPerType; ++i) {
    quire_message *tree = quire_test::random_tree(d, random, kDepth);
    // What the bytes say: a tree may hold a map key twice, and the last one counts.
    std::unique_ptr<pb::Message> expected = new_reference(d);
    // Parsed once per tree and never changed. Each option set below works on its own copy.
    ASSERT_TRUE(expected->ParseFromString(packed(tree)));
    for (size_t o = 0; o < option_sets.size(); ++o) {
      SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i) + " options " +
                   std::to_string(o));
      quire_status status;
      const std::string json = json_of(tree, &option_sets[o], &status);
      ASSERT_EQ(status.code, QUIRE_OK) << status.message;
      std::unique_ptr<pb::Message> parsed = new_reference(d);
      const auto result = peer_from_json(json, parsed.get());
      ASSERT_TRUE(result.ok()) << result.ToString() << "\n" << json;
      // meant is rebuilt for every option set, so the defaults added for one set do not leak into
      // the next.
      std::unique_ptr<pb::Message> meant = new_reference(d);
      meant->CopyFrom(*expected);
      // Defaults are added only for the sets that print them: all and indented, not plain.
      if (option_sets[o].emit_defaults) set_proto2_defaults(meant.get());
      clear_implicit_negative_zeros(meant.get());
      std::string report;
      EXPECT_TRUE(same_values(*meant, *parsed, &report)) << report << "\n" << json;
    }
    // Freed before the failure check. An ASSERT that fails earlier returns before reaching this
    // line.
    quire_message_free_unpacked(tree, nullptr);
    if (HasFailure()) return;
  }
}

TEST_P(Differential, TextIsTextFormatsOwnAndParsesToTheTreesValues) {
  const quire_message_descriptor *d = GetParam();
  // A different constant from the JSON test, so this test prints other trees.
  quire_test::Random random(0x7e470000u ^ std::hash<std::string>{}(d->name));
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i));
    quire_message *tree = quire_test::random_tree(d, random, kDepth);
    std::unique_ptr<pb::Message> expected = new_reference(d);
    ASSERT_TRUE(expected->ParseFromString(packed(tree)));
    // Each tree is printed twice, once multi-line and once single-line. Both outputs must parse to
    // the tree's values and must match TextFormat's printer.
    for (const bool single_line : {false, true}) {
      quire_text_options options = {};
      options.single_line = single_line;
      quire_status status;
      const std::string text = text_of(tree, &options, &status);
      ASSERT_EQ(status.code, QUIRE_OK) << status.message;
      std::unique_ptr<pb::Message> parsed = new_reference(d);
      // A text that TextFormat cannot read fails the whole test right away.
      ASSERT_TRUE(pb::TextFormat::ParseFromString(text, parsed.get())) << text;
      std::string report;
      EXPECT_TRUE(same_values(*expected, *parsed, &report)) << report << "\n" << text;

      // Byte for byte, but for the space libprotobuf leaves at the end of a single line.
      pb::TextFormat::Printer printer;
      printer.SetSingleLineMode(single_line);
      std::string reference;
      printer.PrintToString(*expected, &reference);
      if (single_line && !reference.empty() && reference.back() == ' ') reference.pop_back();
      EXPECT_EQ(text, reference);
    }
    quire_message_free_unpacked(tree, nullptr);
    if (HasFailure()) return;
  }
}

// The JSON text without the whitespace between its tokens.
std::string without_layout(const std::string &json) {
  // Drops only spaces and newlines, and only outside strings. Example: {\n  "a b": 1\n} becomes
  // {"a b":1}. Tabs and carriage returns are kept, so an indented form using them would not match.
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied unread, so an escaped quote inside a string does
      // not end the string.
      if (c == '\\') {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c != ' ' && c != '\n') {
      out += c;
      // A quote met outside a string opens one.
      in_string = c == '"';
    }
  }
  return out;
}

// Indented JSON is the compact form with whitespace between tokens; at `indent` 1 it is
// libprotobuf's add_whitespace form byte for byte, wherever the compact forms agree (they differ
// in map order and in the escaping of '<', '>' and DEL).
TEST_P(Differential, IndentedJsonIsTheCompactFormLaidOutAsLibprotobufDoes) {
  // The compact form is printed once with indent 0. Both indented forms are then checked against
  // it.
  const quire_message_descriptor *d = GetParam();
  quire_test::Random random(0x1de47000u ^ std::hash<std::string>{}(d->name));
  size_t compared = 0;
  for (int i = 0; i < kMessagesPerType; ++i) {
    SCOPED_TRACE(std::string(d->name) + " tree " + std::to_string(i));
    quire_message *tree = quire_test::random_tree(d, random, kDepth);
    std::unique_ptr<pb::Message> expected = new_reference(d);
    ASSERT_TRUE(expected->ParseFromString(packed(tree)));
    quire_json_options options = {};
    quire_status status;
    const std::string compact = json_of(tree, &options, &status);
    ASSERT_EQ(status.code, QUIRE_OK) << status.message;
    // The indent value stays set in options after the loop, but options is not used again for this
    // tree.
    for (const uint32_t indent : {1u, 4u}) {
      options.indent = indent;
      const std::string indented = json_of(tree, &options, &status);
      ASSERT_EQ(status.code, QUIRE_OK) << status.message;
      EXPECT_EQ(without_layout(indented), compact) << indented;
      // Checked for both indents; the comparison at 483 then requires libprotobuf's add_whitespace
      // output to end the same way.
      ASSERT_EQ(indented.back(), '\n');
      // Only indent 1 is compared byte for byte with libprotobuf.
      if (indent != 1) continue;
      std::string reference_compact, reference;
      pb::util::JsonPrintOptions reference_options;
      ASSERT_TRUE(peer_to_json(*expected, &reference_compact).ok());
      // Trees whose compact forms already differ are skipped rather than failed. compared counts
      // only the trees that took the byte comparison.
      if (reference_compact != compact) continue;
      reference_options.add_whitespace = true;
      ASSERT_TRUE(peer_to_json(*expected, &reference, reference_options).ok());
      EXPECT_EQ(indented, reference);
      ++compared;
    }
    quire_message_free_unpacked(tree, nullptr);
    if (HasFailure()) return;
  }
  // Random maps of more than one entry come out of libprotobuf in its own order.
  const bool all_maps = std::string_view(d->name).find("Maps") != std::string_view::npos;
  if (!all_maps) {
    EXPECT_GT(compared, 0u);
  }
}

// c_name becomes the parameter's test-name suffix. gtest requires such names to be unique within
// the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemas, Differential, testing::ValuesIn(schema_types()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           return std::string(info.param->c_name);
                         });

// A separate prefix, Groups, so group types run the same three tests under their own names.
INSTANTIATE_TEST_SUITE_P(Groups, Differential, testing::ValuesIn(quire_test::group_schema_types()),
                         [](const testing::TestParamInfo<const quire_message_descriptor *> &info) {
                           return std::string(info.param->c_name);
                         });

// Every type an Any in these tests may hold.
const quire_message_descriptor *const kRegistry[] = {
    &google__protobuf__Duration_descriptor, &google__protobuf__Timestamp_descriptor,
    &google__protobuf__Struct_descriptor,   &google__protobuf__Value_descriptor,
    &google__protobuf__Any_descriptor,      &google__protobuf__Int64Value_descriptor,
    &google__protobuf__Empty_descriptor,    &google__protobuf__FieldMask_descriptor,
    &qt__common__Point_descriptor,          &qt__p3__Optional_descriptor};

// libprotobuf reads `json` into the type, quire decodes its bytes and prints them.
std::string reprinted(const quire_message_descriptor *d, const std::string &json,
                      quire_status *status) {
  // If libprotobuf rejects the JSON, the failure is recorded and the run continues with whatever
  // was parsed. The row then also fails its comparison.
  std::unique_ptr<pb::Message> reference = new_reference(d);
  const auto result = pb::util::JsonStringToMessage(json, reference.get());
  EXPECT_TRUE(result.ok()) << result.ToString() << " for " << json;
  // quire reads libprotobuf's wire bytes, so the print starts from values that libprotobuf built.
  quire_message *tree = unpack(d, reference->SerializeAsString());
  EXPECT_NE(tree, nullptr);
  // "<undecodable>" differs from json_of's "<failed>", so a row's mismatch shows whether decoding
  // or printing failed.
  if (tree == nullptr) return "<undecodable>";
  quire_json_options options = {};
  // With the registry given, an Any whose type is listed can print its contents.
  options.types = kRegistry;
  options.type_count = std::size(kRegistry);
  std::string printed = json_of(tree, &options, status);
  quire_message_free_unpacked(tree, nullptr);
  return printed;
}

// A type and a JSON text that must come back from reprinted byte for byte. The JSON is both the
// input and the expected output.
struct WellKnownRow {
  const quire_message_descriptor *type;
  const char *json;
};

TEST(WellKnownJson, CanonicalFormsComeBackUnchanged) {
  // The rows include the edges: nanos printed with 3, 6 and 9 digits (.010, .000010, .000000001);
  // a negative second with positive nanos (1969-12-31T23:59:59.500); the first and last timestamp
  // years; the largest durations in both signs; and Any holding nested Any, Struct and message
  // types.
  const WellKnownRow rows[] = {
      {&google__protobuf__Timestamp_descriptor, R"("1970-01-01T00:00:00Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("1970-01-01T00:00:00.010Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("1970-01-01T00:00:00.000010Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("1970-01-01T00:00:00.000000001Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("1969-12-31T23:59:59.500Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("0001-01-01T00:00:00Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("9999-12-31T23:59:59.999999999Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("2000-02-29T12:34:56Z")"},
      {&google__protobuf__Timestamp_descriptor, R"("1815-12-10T00:00:00Z")"},
      {&google__protobuf__Duration_descriptor, R"("0s")"},
      {&google__protobuf__Duration_descriptor, R"("1.500s")"},
      {&google__protobuf__Duration_descriptor, R"("-1.500s")"},
      {&google__protobuf__Duration_descriptor, R"("-0.000000001s")"},
      {&google__protobuf__Duration_descriptor, R"("0.000010s")"},
      {&google__protobuf__Duration_descriptor, R"("315576000000s")"},
      {&google__protobuf__Duration_descriptor, R"("-315576000000.999999999s")"},
      {&google__protobuf__FieldMask_descriptor, R"("")"},
      {&google__protobuf__FieldMask_descriptor, R"("fooBar")"},
      {&google__protobuf__FieldMask_descriptor, R"("foo.barBaz,qux,a1")"},
      {&google__protobuf__Struct_descriptor, R"({})"},
      {&google__protobuf__Struct_descriptor,
       R"({"a":1,"b":[true,null,"x"],"c":{"d":-2.5,"e":{}},"z":"\"\\\n\u0001é\u2028"})"},
      {&google__protobuf__Value_descriptor, R"(null)"},
      {&google__protobuf__Value_descriptor, R"(1e+100)"},
      {&google__protobuf__Value_descriptor, R"(0.1)"},
      {&google__protobuf__Value_descriptor, R"("text")"},
      {&google__protobuf__Value_descriptor, R"(false)"},
      {&google__protobuf__Value_descriptor, R"([])"},
      {&google__protobuf__Value_descriptor, R"([[{"k":[]}]])"},
      {&google__protobuf__ListValue_descriptor, R"([1,"two",[3],{}])"},
      {&google__protobuf__Int64Value_descriptor, R"("-9223372036854775808")"},
      {&google__protobuf__UInt64Value_descriptor, R"("18446744073709551615")"},
      {&google__protobuf__Int32Value_descriptor, R"(0)"},
      {&google__protobuf__UInt32Value_descriptor, R"(4294967295)"},
      {&google__protobuf__DoubleValue_descriptor, R"("NaN")"},
      {&google__protobuf__DoubleValue_descriptor, R"("-Infinity")"},
      {&google__protobuf__DoubleValue_descriptor, R"(1.7976931348623157e+308)"},
      {&google__protobuf__FloatValue_descriptor, R"(0.1)"},
      {&google__protobuf__FloatValue_descriptor, R"("Infinity")"},
      {&google__protobuf__BoolValue_descriptor, R"(true)"},
      {&google__protobuf__StringValue_descriptor, R"("")"},
      {&google__protobuf__BytesValue_descriptor, R"("AAFxa/8K")"},
      {&google__protobuf__BytesValue_descriptor, R"("+/8=")"},
      {&google__protobuf__Empty_descriptor, R"({})"},
      {&google__protobuf__Any_descriptor, R"({})"},
      {&google__protobuf__Any_descriptor,
       R"({"@type":"type.googleapis.com/google.protobuf.Duration","value":"1s"})"},
      {&google__protobuf__Any_descriptor,
       R"({"@type":"type.googleapis.com/google.protobuf.Timestamp","value":"1970-01-01T00:00:01Z"})"},
      {&google__protobuf__Any_descriptor,
       R"({"@type":"type.googleapis.com/qt.common.Point","x":1,"y":-2,"label":"p"})"},
      {&google__protobuf__Any_descriptor, R"({"@type":"type.googleapis.com/qt.common.Point"})"},
      {&google__protobuf__Any_descriptor,
       R"({"@type":"type.googleapis.com/google.protobuf.Any","value":{"@type":"type.googleapis.com/google.protobuf.Struct","value":{"k":["v"]}}})"},
      {&google__protobuf__Any_descriptor,
       R"({"@type":"type.googleapis.com/qt.p3.Optional","fInt64":"-1","fMessage":{"fString":"x"}})"},
  };
  // Each row is independent; a mismatch is reported with the printer's status message.
  for (const WellKnownRow &row : rows) {
    quire_status status;
    EXPECT_EQ(reprinted(row.type, row.json, &status), row.json) << status.message;
  }
}

// Build a tree, print it, expect the failure code and a message naming `what`.
struct FailureRow {
  const char *name;
  const quire_message *tree;
  // The exact code the JSON print must report for the row's tree.
  quire_error code;
};

TEST(JsonFailures, ValuesJsonCannotCarryAreRefusedWithTheirPath) {
  google__protobuf__Timestamp before_year_one = google__protobuf__Timestamp_INIT;
  // One second below -62135596800, which is the seconds count of 0001-01-01T00:00:00Z.
  before_year_one.seconds = -62135596801;
  google__protobuf__Timestamp negative_nanos = google__protobuf__Timestamp_INIT;
  negative_nanos.nanos = -1;
  google__protobuf__Timestamp whole_second_of_nanos = google__protobuf__Timestamp_INIT;
  // A full second held in nanos, outside 0 to 999,999,999.
  whole_second_of_nanos.nanos = 1000000000;
  google__protobuf__Duration mixed_signs = google__protobuf__Duration_INIT;
  mixed_signs.seconds = 1;
  // Positive seconds with negative nanos: the two signs disagree.
  mixed_signs.nanos = -1;
  google__protobuf__Duration too_long = google__protobuf__Duration_INIT;
  // One more than the 315576000000 seconds that the well-known table prints back unchanged.
  too_long.seconds = 315576000001;

  // Mutable arrays, because the C structs hold char pointers. No path survives the trip through
  // lowerCamelCase: foo_ would print as foo, which reads back as foo; fooBar would read back as
  // foo_bar.
  char camel[] = "fooBar", trailing[] = "foo_", doubled[] = "foo__bar", digit[] = "foo_1";
  char *camel_paths[] = {camel}, *trailing_paths[] = {trailing}, *doubled_paths[] = {doubled},
       *digit_paths[] = {digit};
  google__protobuf__FieldMask masks[4] = {
      google__protobuf__FieldMask_INIT, google__protobuf__FieldMask_INIT,
      google__protobuf__FieldMask_INIT, google__protobuf__FieldMask_INIT};
  char **mask_paths[] = {camel_paths, trailing_paths, doubled_paths, digit_paths};
  // Each mask holds a single path, so each row exercises one rule.
  for (int i = 0; i < 4; ++i) {
    masks[i].n_paths = 1;
    masks[i].paths = mask_paths[i];
  }

  // Its kind stays as the INIT macro leaves it.
  google__protobuf__Value no_kind = google__protobuf__Value_INIT;
  google__protobuf__Value not_a_number = google__protobuf__Value_INIT;
  not_a_number.kind_case = google__protobuf__Value_kind_case_number_value;
  not_a_number.kind.number_value = std::nan("");
  // The failure deep inside a Struct names its path.
  google__protobuf__Value infinite = google__protobuf__Value_INIT;
  infinite.kind_case = google__protobuf__Value_kind_case_number_value;
  // HUGE_VAL is positive infinity on IEEE doubles. It is placed under the key "deep", one Struct
  // entry down.
  infinite.kind.number_value = HUGE_VAL;
  char key[] = "deep";
  google__protobuf__Struct__FieldsEntry entry = google__protobuf__Struct__FieldsEntry_INIT;
  entry.key = key;
  entry.value = &infinite;
  google__protobuf__Struct__FieldsEntry *entries[] = {&entry};
  google__protobuf__Struct inside = google__protobuf__Struct_INIT;
  inside.n_fields = 1;
  inside.fields = entries;

  // no.Such is not in kRegistry, and qt.common.Point has no slash, so neither can be resolved.
  // point_url resolves, but its value does not decode.
  char unknown_url[] = "type.googleapis.com/no.Such", no_slash[] = "qt.common.Point",
       point_url[] = "type.googleapis.com/qt.common.Point";
  // A lone tag byte with no varint after it, so the packed Point cannot be decoded.
  uint8_t truncated[] = {0x08};
  google__protobuf__Any unknown_type = google__protobuf__Any_INIT;
  unknown_type.type_url = unknown_url;
  google__protobuf__Any without_slash = google__protobuf__Any_INIT;
  without_slash.type_url = no_slash;
  google__protobuf__Any bad_value = google__protobuf__Any_INIT;
  bad_value.type_url = point_url;
  bad_value.value = {sizeof truncated, truncated};

  // \xc3 opens a two-byte UTF-8 sequence, and '(' is not a continuation byte. libprotobuf drops
  // such bytes when printing, while quire refuses them.
  char invalid_utf8[] = "ok\xc3(";
  qt__p2__Optional proto2_text = qt__p2__Optional_INIT;
  proto2_text.f_string = invalid_utf8;
  // These three bytes are the UTF-8 form of the surrogate U+D800, which is not valid UTF-8.
  char surrogate[] = "\xed\xa0\x80";
  qt__p2__Optional encoded_surrogate = qt__p2__Optional_INIT;
  encoded_surrogate.f_string = surrogate;

  const FailureRow rows[] = {
      {"timestamp before year 1", &before_year_one.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"timestamp negative nanos", &negative_nanos.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"timestamp nanos of a second", &whole_second_of_nanos.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"duration mixed signs", &mixed_signs.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"duration beyond 10000 years", &too_long.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"mask path in camel case", &masks[0].base, QUIRE_ERROR_INVALID_MESSAGE},
      {"mask path ends in _", &masks[1].base, QUIRE_ERROR_INVALID_MESSAGE},
      {"mask path with __", &masks[2].base, QUIRE_ERROR_INVALID_MESSAGE},
      {"mask path with _1", &masks[3].base, QUIRE_ERROR_INVALID_MESSAGE},
      {"value without kind", &no_kind.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"value NaN", &not_a_number.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"value infinite inside a struct", &inside.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"any of an unregistered type", &unknown_type.base, QUIRE_ERROR_INVALID_ARGUMENT},
      {"any url without a slash", &without_slash.base, QUIRE_ERROR_INVALID_ARGUMENT},
      {"any value that does not decode", &bad_value.base, QUIRE_ERROR_MALFORMED},
      {"invalid UTF-8 in a proto2 string", &proto2_text.base, QUIRE_ERROR_INVALID_MESSAGE},
      {"UTF-8 of a surrogate", &encoded_surrogate.base, QUIRE_ERROR_INVALID_MESSAGE},
  };
  // The registry is passed for every row, so the Any rows fail on their URL or value, not on a
  // missing registry.
  quire_json_options options = {};
  options.types = kRegistry;
  options.type_count = std::size(kRegistry);
  for (const FailureRow &row : rows) {
    quire_status status;
    EXPECT_EQ(json_of(row.tree, &options, &status), "<failed>") << row.name;
    EXPECT_EQ(status.code, row.code) << row.name << ": " << status.message;
  }
  quire_status status;
  // The path in the message names the repeated field's index and the oneof member, not the map key
  // "deep".
  json_of(&inside.base, &options, &status);
  EXPECT_NE(std::strstr(status.message, "fields[0].number_value"), nullptr) << status.message;
  // The error path for the bad string names its field.
  json_of(&proto2_text.base, &options, &status);
  EXPECT_NE(std::strstr(status.message, "f_string"), nullptr) << status.message;
}

TEST(PrintFailures, MissingMetadataNullArgumentsAndCyclesAreRefusedByBothPrinters) {
  // A copy of the generated descriptor with extras cleared. Those are the metadata the printers
  // need, and the copy's absence of them is what is under test.
  quire_message_descriptor bare = qt__common__Point_descriptor;
  bare.extras = nullptr;
  qt__common__Point point = qt__common__Point_INIT;
  // Only this instance points at the stripped copy; the generated descriptor stays intact for the
  // other tests.
  point.base.descriptor = &bare;

  // A tree that contains itself: only the nesting limit stops the walk.
  qt__p3__Optional loop = qt__p3__Optional_INIT;
  loop.f_message = &loop;

  // The hand-written descriptor also fails when it is met below a generated one.
  qt__p3__Optional holder = qt__p3__Optional_INIT;
  // The cast only satisfies the field's C type. The value underneath still carries the stripped
  // descriptor.
  holder.f_message = reinterpret_cast<qt__p3__Optional *>(&point);

  struct Row {
    const char *name;
    const quire_message *tree;
    quire_error code;
  } rows[] = {
      {"no metadata", &point.base, QUIRE_ERROR_INVALID_ARGUMENT},
      {"no metadata below", &holder.base, QUIRE_ERROR_INVALID_ARGUMENT},
      {"cycle", &loop.base, QUIRE_ERROR_DEPTH},
      {"null message", nullptr, QUIRE_ERROR_INVALID_ARGUMENT},
  };
  // Options are null on every row, which the printers accept, as later tests rely on. Both
  // printers must refuse each tree with the same code.
  for (const Row &row : rows) {
    quire_status status;
    EXPECT_EQ(json_of(row.tree, nullptr, &status), "<failed>") << row.name;
    EXPECT_EQ(status.code, row.code) << row.name;
    EXPECT_EQ(text_of(row.tree, nullptr, &status), "<failed>") << row.name;
    EXPECT_EQ(status.code, row.code) << row.name;
  }
  quire_status status;
  json_of(&point.base, nullptr, &status);
  // The message is checked word for word, for the JSON printer only.
  EXPECT_STREQ(status.message, "no format metadata");
}

// Unknown fields by number, laid out as libprotobuf lays them out; a length-delimited payload that
// reads as fields is shown as a message, one that does not as bytes.
TEST(TextUnknownFields, PrintLikeLibprotobuf) {
  // The length is given because the bytes hold NULs, where a plain C string would end. Adding up
  // the lines gives 3+5+9+7+6+2+6 = 38.
  const std::string bytes(
      "\x08\x96\x01"                          // 1: 150
      "\x15\x01\x00\x00\x80"                  // 2: 0x80000001
      "\x19\x01\x02\x03\x04\x05\x06\x07\x08"  // 3: 0x0807060504030201
      "\x22\x05hello"                         // 4: "hello"
      "\x2a\x04\x08\x01\x12\x00"              // 5 { 1: 1 2: "" }
      "\x32\x00"                              // 6: ""
      "\xf8\xff\xff\xff\x0f\x00",             // 536870911: 0
      38);
  // Every field number here is unknown to the empty proto2 type, so all seven records are kept as
  // unknown fields.
  quire_message *tree = unpack(&qt__p2__Empty_descriptor, bytes);
  ASSERT_NE(tree, nullptr);
  pb::Empty reference;
  ASSERT_TRUE(reference.ParseFromString(bytes));
  std::string expected;
  // TextFormat's default printer includes unknown fields, which is what the first comparison
  // expects.
  pb::TextFormat::PrintToString(reference, &expected);
  quire_text_options options = {};
  options.print_unknown_fields = 1;
  quire_status status;
  EXPECT_EQ(text_of(tree, &options, &status), expected);
  options.print_unknown_fields = 0;
  // With print_unknown_fields off, a message that holds only unknown fields prints as nothing.
  EXPECT_EQ(text_of(tree, &options, &status), "");
  quire_message_free_unpacked(tree, nullptr);
}

// Unknown groups: a kept record holds the fields after the start tag through the end tag, and
// prints as a nested message; a length-delimited payload reads as fields (groups in it included)
// only within libprotobuf's budget of ten levels, else it prints as bytes. Each row is a list of
// top-level records; libprotobuf reads the same records as wire bytes.
TEST(TextUnknownFields, GroupsAndNestedPayloadsPrintLikeLibprotobuf) {
  // One top-level unknown record. data is everything after the tag: for wire type 3 it runs
  // through the matching end tag, and for type 2 it starts with the length.
  struct Record {
    uint32_t number;
    uint32_t wire_type;
    std::string data;
  };
  // Base-128, low seven bits first, with the high bit set on every byte but the last. Example: 150
  // gives 0x96 0x01.
  const auto varint = [](uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7)
      out += static_cast<char>(v | 0x80);
    return out + static_cast<char>(v);
  };
  const auto delimited = [&](uint32_t n, const std::string &payload) {
    return varint(n << 3 | 2) + varint(payload.size()) + payload;
  };
  // A start tag of wire type 3, the body, then the end tag of wire type 4 for the same number.
  const auto group = [&](uint32_t n, const std::string &body) {
    return varint(n << 3 | 3) + body + varint(n << 3 | 4);
  };
  // Wraps inner levels times in field 9. groups picks start/end tags; otherwise each level is a
  // length-delimited payload.
  const auto nested = [&](int levels, bool groups, const std::string &inner) {
    std::string payload = inner;
    for (int i = 0; i < levels; ++i)
      payload = groups ? group(9, payload) : delimited(9, payload);
    return payload;
  };
  const std::string one = varint(1 << 3) + varint(1);  // 1: 1
  // body holds one record of each wire type: a varint, a fixed64 of eight 0x01 bytes, a fixed32 of
  // four 0x02 bytes, a payload "ab\n", an empty group, and a group inside a group.
  const std::string body = one + varint(2 << 3 | 1) + std::string(8, '\1') + varint(3 << 3 | 5) +
                           std::string(4, '\2') + delimited(4, "ab\n") + group(5, "") +
                           group(6, group(7, one));
  const std::vector<std::vector<Record>> rows = {
      {{5, 3, body + varint(5 << 3 | 4)}},
      {{5, 3, varint(5 << 3 | 4)}, {1, 0, varint(150)}, {5, 3, one + varint(5 << 3 | 4)}},
      {{536870911, 3, varint(uint64_t{536870911} << 3 | 4)}},
      {{4, 2, varint(body.size()) + body}},
      {{4, 2, varint(2) + group(1, "")}},
      // Groups nested in a payload: ten read as fields, eleven do not.
      {{4, 2, varint(nested(10, true, one).size()) + nested(10, true, one)}},
      {{4, 2, varint(nested(11, true, one).size()) + nested(11, true, one)}},
      // Payloads nested in payloads: ten levels print as messages, the next as bytes.
      {{4, 2, varint(nested(11, false, one).size()) + nested(11, false, one)}},
      // Groups in groups have no budget of their own, and payloads inside them spend it.
      {{9, 3, nested(12, true, one) + varint(9 << 3 | 4)}},
      {{9, 3, nested(4, true, delimited(2, nested(7, false, one))) + varint(9 << 3 | 4)}},
      // Payloads that only look like fields: an end tag of another field, a stray end tag.
      {{4, 2, varint(2) + varint(10 << 3 | 3) + varint(11 << 3 | 4)}},
      {{4, 2, varint(3) + one + varint(11 << 3 | 4)}},
  };
  // Each row is built twice from the same records: as wire bytes for libprotobuf, and as kept
  // records for quire.
  for (const std::vector<Record> &row : rows) {
    std::string wire;
    std::vector<quire_unknown_field> unknown;
    for (const Record &record : row) {
      wire += varint(record.number << 3 | record.wire_type) + record.data;
      // The record data points into rows, which outlives the loop, so the pointers stay valid
      // while the tree is printed.
      unknown.push_back({record.number, record.wire_type, record.data.size(),
                         reinterpret_cast<uint8_t *>(const_cast<char *>(record.data.data()))});
    }
    SCOPED_TRACE(testing::PrintToString(wire));
    pb::Empty reference;
    ASSERT_TRUE(reference.ParseFromString(wire));
    qt__p2__Empty tree = qt__p2__Empty_INIT;
    // The tree is built by hand with no known fields; only the unknown records print.
    tree.base.unknown_field_count = static_cast<uint32_t>(unknown.size());
    tree.base.unknown_fields = unknown.data();
    quire_text_options options = {};
    options.print_unknown_fields = 1;
    for (const bool single_line : {false, true}) {
      pb::TextFormat::Printer printer;
      printer.SetSingleLineMode(single_line);
      std::string expected;
      printer.PrintToString(reference, &expected);
      if (single_line && !expected.empty() && expected.back() == ' ') expected.pop_back();
      options.single_line = single_line;
      quire_status status;
      EXPECT_EQ(text_of(&tree.base, &options, &status), expected);
    }
  }
  // A record that does not hold one whole group is refused, not read past.
  const std::string bad[] = {one, one + varint(6 << 3 | 4), varint(5 << 3 | 4) + one, ""};
  for (const std::string &data : bad) {
    quire_unknown_field record = {5, 3, data.size(),
                                  reinterpret_cast<uint8_t *>(const_cast<char *>(data.data()))};
    qt__p2__Empty tree = qt__p2__Empty_INIT;
    tree.base.unknown_field_count = 1;
    tree.base.unknown_fields = &record;
    quire_text_options options = {};
    options.print_unknown_fields = 1;
    quire_status status;
    EXPECT_EQ(text_of(&tree.base, &options, &status), "<failed>");
    EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_MESSAGE);
  }
}

// Unknown groups as the decoder keeps them, in a proto3 message and in a message inside it: the
// conformance suite's GroupUnknownFields and RepeatedUnknownFields cases (an unknown group 1004
// holding 1: 321, then three unknown varints 1011), printed with and without the unknown fields.
TEST(TextUnknownFields, DecodedUnknownGroupsPrintLikeLibprotobuf) {
  const std::string group_1004("\xe3\x3e\x08\xc1\x02\xe4\x3e", 7);
  const std::string repeated_1011("\x98\x3f\x01\x98\x3f\x02\x98\x3f\x03", 9);
  // The length is one byte, group size plus the two bytes of x: 7 + 2 = 9. A single byte serves
  // only while that sum stays below 128.
  const std::string nested = "\x8a\x01" + std::string(1, static_cast<char>(group_1004.size() + 2)) +
                             "\x08\x05" + group_1004;  // f_message (17) { x: 5, the group }
  for (const std::string &bytes :
       {group_1004, group_1004 + repeated_1011, nested + "\x08\x01" + group_1004}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // These bytes are decoded by quire itself, so the unknown records are the ones its decoder
    // keeps, not hand-built ones.
    quire_message *tree = unpack(&qt__p3__Implicit_descriptor, bytes);
    ASSERT_NE(tree, nullptr);
    qt::p3::Implicit reference;
    ASSERT_TRUE(reference.ParseFromString(bytes));
    quire_text_options options = {};
    quire_status status;
    for (const bool print_unknown : {true, false}) {
      pb::TextFormat::Printer printer;
      // TextFormat is told to hide exactly when quire is told not to print, so both settings are
      // compared.
      printer.SetHideUnknownFields(!print_unknown);
      std::string expected;
      printer.PrintToString(reference, &expected);
      options.print_unknown_fields = print_unknown;
      EXPECT_EQ(text_of(tree, &options, &status), expected);
    }
    quire_message_free_unpacked(tree, nullptr);
  }
}

// Group fields: the text format under the group's type name, byte for byte as TextFormat prints
// the same values; JSON as any message field under its JSON name (libprotobuf 3.21's JSON util
// prints groups wrongly, so the JSON is held to literal texts and to reading back the same tree).
TEST(PrintGroups, TextUnderTheTypeNameJsonUnderTheFieldName) {
  // text is both TextFormat's input and the tree's source. json is the literal that quire's
  // printer must produce.
  const struct {
    const quire_message_descriptor *type;
    const char *text;
    const char *json;
  } rows[] = {
      {&qt__p2__groups__Grouped_descriptor,
       "before: 1 Single { a: 2 must: -3 Deep { x: 4 Deeper { blob: \"\\001\" } Deeper {} } } "
       "Many { id: 5 values: [1, 2] } Many {} Picked { d: 0.5 } Far { flag: true } after: 6",
       R"({"before":1,"single":{"a":2,"must":"-3","deep":{"x":4,"deeper":[{"blob":"AQ=="},{}]}},)"
       R"("many":[{"id":"5","values":[1,2]},{}],"picked":{"d":0.5},"after":6,"far":{"flag":true}})"},
      {&qt__p2__groups__Grouped_descriptor, "Far {}", R"({"far":{}})"},
      {&qt__p2__groups__Outer_descriptor,
       "grouped { Single { must: 1 leaf { value: 2 } } } Item { inner { Many {} } rank: 3 } Item "
       "{}",
       R"({"grouped":{"single":{"must":"1","leaf":{"value":2}}},)"
       R"("item":[{"inner":{"many":[{}]},"rank":3},{}]})"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.text);
    std::unique_ptr<pb::Message> reference = new_reference(row.type);
    ASSERT_TRUE(pb::TextFormat::ParseFromString(row.text, reference.get()));
    quire_status status;
    // The tree comes from quire's own text parser. The text printer is then checked against
    // TextFormat's print of the same text.
    quire_message *tree =
        quire_text_parse(row.type, nullptr, std::strlen(row.text), row.text, nullptr, &status);
    ASSERT_NE(tree, nullptr) << status.message;
    for (const bool single_line : {false, true}) {
      pb::TextFormat::Printer printer;
      printer.SetSingleLineMode(single_line);
      std::string expected;
      printer.PrintToString(*reference, &expected);
      if (single_line && !expected.empty() && expected.back() == ' ') expected.pop_back();
      quire_text_options options = {};
      options.single_line = single_line;
      EXPECT_EQ(text_of(tree, &options, &status), expected);
    }
    const std::string json = json_of(tree, nullptr, &status);
    EXPECT_EQ(json, row.json);
    quire_message *back =
        quire_json_parse(row.type, nullptr, json.size(), json.data(), nullptr, &status);
    ASSERT_NE(back, nullptr) << status.message;
    EXPECT_TRUE(quire_message_equal(tree, back));
    quire_message_free_unpacked(back, nullptr);
    quire_message_free_unpacked(tree, nullptr);
  }
}

TEST(TextAny, ExpandsRegisteredTypesAndOtherwiseShowsTheFields) {
  qt::common::Point point;
  point.set_x(3);
  // The quote in the label checks escaping inside the expanded Any.
  point.set_label("a\"b");
  pb::Any any;
  any.PackFrom(point);
  quire_message *tree = unpack(&google__protobuf__Any_descriptor, any.SerializeAsString());
  ASSERT_NE(tree, nullptr);
  // libprotobuf expands an Any only when asked; quire when given a registry.
  pb::TextFormat::Printer printer;
  printer.SetExpandAny(true);
  std::string expected;
  printer.PrintToString(any, &expected);

  quire_text_options options = {};
  options.types = kRegistry;
  options.type_count = std::size(kRegistry);
  quire_status status;
  // Point is in kRegistry, so quire expands it just as TextFormat does with SetExpandAny.
  EXPECT_EQ(text_of(tree, &options, &status), expected);
  options.single_line = 1;
  EXPECT_EQ(text_of(tree, &options, &status),
            "[type.googleapis.com/qt.common.Point] { x: 3 label: \"a\\\"b\" }");
  // With no registry, the Any prints as its two plain fields, and the value shows as the packed
  // Point in escaped bytes.
  options.types = nullptr;
  options.single_line = 0;
  EXPECT_EQ(
      text_of(tree, &options, &status),
      "type_url: \"type.googleapis.com/qt.common.Point\"\nvalue: \"\\010\\006\\032\\003a\\\"b\"\n");
  quire_message_free_unpacked(tree, nullptr);
}

}  // namespace

// Maps print sorted by key with one entry per key, the last one given, as decoding keeps it; the
// sorting takes memory of its own beyond a few dozen entries.
TEST(PrintMaps, LargeMapsWithRepeatedKeysPrintEachKeyOnceWithItsLastValue) {
  // 100 entries over keys k0 to k36. The key (100 - i) % 37 takes every residue from 0 to 36, so
  // 37 distinct keys appear, each given two or three times. Example: k26 comes from i = 0, 37 and
  // 74, and its last value is v74.
  constexpr int kEntries = 100;
  std::vector<qt__p3__Maps__StringToStringEntry> entries(kEntries);
  std::vector<qt__p3__Maps__StringToStringEntry *> pointers;
  std::vector<std::string> keys, values;
  // The reserves keep the strings from moving. Each entry points at keys.back().data(), which
  // lives inside the string object itself for short strings.
  keys.reserve(kEntries);
  values.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    keys.push_back("k" + std::to_string((kEntries - i) % 37));
    values.push_back("v" + std::to_string(i));
    entries[i] = qt__p3__Maps__StringToStringEntry_INIT;
    entries[i].key = keys.back().data();
    entries[i].value = values.back().data();
    pointers.push_back(&entries[i]);
  }
  qt__p3__Maps maps = qt__p3__Maps_INIT;
  // All 100 entries are kept, duplicates included, just as a decoder would keep repeated map
  // records.
  maps.n_string_to_string = kEntries;
  maps.string_to_string = pointers.data();

  qt::p3::Maps expected;
  // libprotobuf keeps the last value per key, leaving the 37 entries checked below.
  ASSERT_TRUE(expected.ParseFromString(packed(&maps.base)));
  ASSERT_EQ(expected.string_to_string_size(), 37);
  std::string text;
  pb::TextFormat::PrintToString(expected, &text);
  quire_status status;
  EXPECT_EQ(text_of(&maps.base, nullptr, &status), text);

  const std::string json = json_of(&maps.base, nullptr, &status);
  qt::p3::Maps parsed;
  ASSERT_TRUE(pb::util::JsonStringToMessage(json, &parsed).ok()) << json;
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(parsed, expected)) << json;
  // The pattern includes the colon, so keys such as k10 do not match it. find and rfind agreeing
  // means k1 is printed once.
  EXPECT_EQ(json.find("\"k1\":"), json.rfind("\"k1\":")) << json;
}

// Empty bytes need no block: a null data pointer with length 0 is a valid member.
TEST(PrintBytes, EmptyBytesWithoutABlockPrintAsEmpty) {
  qt__p2__Optional message = qt__p2__Optional_INIT;
  // The has flag is set, so the empty bytes count as present and both printers must show them.
  message.has_f_bytes = 1;
  message.f_bytes = {0, nullptr};
  quire_status status;
  EXPECT_EQ(text_of(&message.base, nullptr, &status), "f_bytes: \"\"\n");
  EXPECT_EQ(json_of(&message.base, nullptr, &status), "{\"fBytes\":\"\"}");
}

// SPDX-License-Identifier: MIT
// Tables of the JSON mapping's and the text format's edge cases. Each row is parsed by quire and by
// libprotobuf (util::JsonStringToMessage, TextFormat::Parser); where both accept, the values must
// be the same. Rows where the two are meant to differ say so in their `peer` column.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "generated_roots.h"
#include "qt/p2/groups.quire.h"
#include "random_tree.h"
#include "reference_compare.h"

namespace {

namespace pb = google::protobuf;
using quire_test::new_reference;
using quire_test::same_values;

// Selects which assertion check_rows applies to libprotobuf's answer for a row. It never decides
// whether values are compared: that happens whenever both parsers accept, whatever the peer value.
enum class Peer {
  kSame,          // libprotobuf accepts exactly when quire does
  kPeerLenient,   // quire refuses on purpose what libprotobuf accepts
  kPeerStricter,  // quire accepts on purpose what libprotobuf refuses
  kUnchecked,     // libprotobuf's answer is not compared (it needs options quire gets per call)
};

// One table entry. `type` picks both the quire descriptor and, through new_reference, the matching
// libprotobuf message. `accepts` is quire's required answer. Rows that leave `peer` out get kSame
// and so must agree with libprotobuf.
struct Row {
  const quire_message_descriptor *type;
  // A std::string, so a row can carry embedded NUL bytes, as the text row built with an explicit
  // length of 12 does. json and text pass size() and data(), so such bytes reach the parser
  // instead of ending the input early.
  std::string input;
  bool accepts;
  Peer peer = Peer::kSame;
};

// The types json and text hand to the parsers through options.types. Rows that name a type URL
// (Any in JSON, expanded Any in the text format) use these entries. The qt.Nope URL names a type
// that is not in this list, and those rows are refused.
const quire_message_descriptor *const kRegistry[] = {
    &qt__common__Point_descriptor, &google__protobuf__Duration_descriptor,
    &google__protobuf__Any_descriptor, &google__protobuf__Struct_descriptor,
    &google__protobuf__Value_descriptor};

// Runs one parser pair over a table. For each row it parses with quire, checks the acceptance and
// the status, then parses with libprotobuf and applies the row's Peer rule. If both accepted, it
// converts quire's tree to a libprotobuf message and compares values. Finally it frees the tree
// and requires the allocator to balance.
template <class ParseQuire, class ParsePeer>
void check_rows(const std::vector<Row> &rows, ParseQuire parse_quire, ParsePeer parse_peer) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.input);
    // A fresh counting allocator per row, so the balance check at the end covers only this row's
    // allocations and one row's leak cannot be hidden by another.
    quire::testing::CountingAllocator allocator;
    quire_status status{};
    quire_message *tree = parse_quire(row.type, row.input, allocator.get(), &status);
    // The status message and byte offset are streamed so a failing row shows where quire stopped.
    EXPECT_EQ(tree != nullptr, row.accepts) << status.message << " at " << status.offset;
    // The result and the status code must agree both ways. A null tree reported as QUIRE_OK fails,
    // and so does a tree returned together with an error code.
    EXPECT_EQ(status.code == QUIRE_OK, tree != nullptr);
    if (tree == nullptr) {
      // A refused row must come with a non-empty explanation, not just an error code.
      EXPECT_NE(status.message[0], '\0');
    }
    // A fresh reference message per row, so values from an earlier row cannot merge into this one.
    std::unique_ptr<pb::Message> peer = new_reference(row.type);
    const bool peer_accepts = parse_peer(row.input, peer.get());
    switch (row.peer) {
      case Peer::kSame:
        EXPECT_EQ(peer_accepts, row.accepts);
        break;
      case Peer::kPeerLenient:
        EXPECT_TRUE(peer_accepts && !row.accepts);
        break;
      case Peer::kPeerStricter:
        EXPECT_TRUE(!peer_accepts && row.accepts);
        break;
      case Peer::kUnchecked:
        break;
    }
    // Under kPeerLenient and kPeerStricter one side is always refused, so those rows never reach
    // the comparison. Under kUnchecked both sides may still accept, and then their values must
    // match.
    if (tree != nullptr && peer_accepts) {
      std::unique_ptr<pb::Message> values = new_reference(row.type);
      quire_test::to_reference(tree, values.get());
      std::string report;
      EXPECT_TRUE(same_values(*peer, *values, &report)) << report;
    }
    // The tree is freed through the same allocator it came from. The balance check then also
    // covers refused rows: a failed parse must have returned every partial allocation itself.
    quire_message_free_unpacked(tree, allocator.get());
    EXPECT_TRUE(allocator.balanced());
  }
}

// Takes a fifth parameter with a default, which a function pointer would not carry. That is why
// the JSON tables wrap it in four-argument lambdas, while text, whose signature matches exactly,
// is passed by name.
quire_message *json(const quire_message_descriptor *d, const std::string &input,
                    const quire_allocator *allocator, quire_status *status,
                    bool ignore_unknown = false) {
  // Value-initialised, so every option not set below keeps its zero value, including the options
  // allocator that the failure-injection test sets explicitly.
  quire_json_options options{};
  options.types = kRegistry;
  options.type_count = std::size(kRegistry);
  options.ignore_unknown_fields = ignore_unknown;
  // The length is passed explicitly, so the input need not be NUL-terminated.
  return quire_json_parse(d, allocator, input.size(), input.data(), &options, status);
}

// Same registry as json but no unknown-field switch, since none of the text rows asks for one.
quire_message *text(const quire_message_descriptor *d, const std::string &input,
                    const quire_allocator *allocator, quire_status *status) {
  quire_text_options options{};
  options.types = kRegistry;
  options.type_count = std::size(kRegistry);
  return quire_text_parse(d, allocator, input.size(), input.data(), &options, status);
}

// True only for an ok status. `out` may hold partial values after a refusal, but check_rows reads
// it only when both sides accepted.
bool peer_json(const std::string &input, pb::Message *out, bool ignore_unknown = false) {
  pb::util::JsonParseOptions options;
  options.ignore_unknown_fields = ignore_unknown;
  return pb::util::JsonStringToMessage(input, out, options).ok();
}

// Default text parser with no options, the libprotobuf side of every text table.
bool peer_text(const std::string &input, pb::Message *out) {
  return pb::TextFormat::ParseFromString(input, out);
}

// Short names for the descriptors the tables use most. Each also serves as the argument to
// new_reference.
const quire_message_descriptor *const kImplicit = &qt__p3__Implicit_descriptor;
const quire_message_descriptor *const kRepeated = &qt__p3__Repeated_descriptor;
const quire_message_descriptor *const kEverything = &qt__p3__Everything_descriptor;
const quire_message_descriptor *const kMaps = &qt__p3__Maps_descriptor;
const quire_message_descriptor *const kOneofs = &qt__p3__Oneofs_descriptor;
const quire_message_descriptor *const kRequired = &qt__p2__Required_descriptor;
const quire_message_descriptor *const kTimestamp = &google__protobuf__Timestamp_descriptor;
const quire_message_descriptor *const kDuration = &google__protobuf__Duration_descriptor;
const quire_message_descriptor *const kFieldMask = &google__protobuf__FieldMask_descriptor;
const quire_message_descriptor *const kStruct = &google__protobuf__Struct_descriptor;
const quire_message_descriptor *const kValue = &google__protobuf__Value_descriptor;
const quire_message_descriptor *const kAny = &google__protobuf__Any_descriptor;

// Number forms must denote an exact in-range integer: 1e2 is 100, 4.2e1 is 42 and 1000.000 is
// 1000, all accepted. 1.5 is refused, and so is 2147483648, one above the int32 maximum. 1e-400 is
// accepted as a double while 1e309 is refused. 3.4028235e38 fits a float while 3.5e38 does not. In
// base64, "AR==" and "AAb=" are refused because the last character carries bits that padding says
// must be zero.
TEST(JsonParse, ScalarsNumbersAndStrings) {
  check_rows(
      {
          {kImplicit, R"({"fInt32": 1, "f_sint32": -2, "fInt64": "-9223372036854775808"})", true},
          {kImplicit, R"( { "fInt32" : 1e2 , "fUint32": 4.2e1, "fFixed64": 1000.000 } )", true},
          {kImplicit, R"({"fInt32": "12", "fUint64": "18446744073709551615"})", true},
          {kImplicit, R"({"fFloat": "NaN", "fDouble": "-Infinity"})", true},
          {kImplicit, R"({"fFloat": 3.4028235e38, "fDouble": 1e-400})", true},
          {kImplicit, R"({"fFloat": -1.5, "fDouble": "2.5e3"})", true},
          {kImplicit, R"({"fBool": true, "fEnum": "MOOD_SAD"})", true},
          {kImplicit, R"({"fEnum": -100, "fBytes": "AQID"})", true},
          {kImplicit, R"({"fEnum": 77})", true},
          {kImplicit, R"({"fString": "\ud83d\ude00\u00e9\n\"\\\/"})", true},
          {kImplicit, "{\"fString\": \"\xc3\xa9\xf0\x9f\x98\x80\"}", true},
          {kImplicit, R"({"fMessage": {"x": 1, "label": "a"}})", true},
          {kImplicit, R"({"fMessage": null, "fInt32": null})", true},
          {kImplicit, R"({"fBytes": "+/+/"})", true},
          {kImplicit, R"({"fBytes": "AQ"})", true},
          {kImplicit, R"({"fInt32": 1.5})", false},
          {kImplicit, R"({"fInt32": 2147483648})", false},
          {kImplicit, R"({"fUint32": -1})", false},
          {kImplicit, R"({"fInt32": 01})", false},
          {kImplicit, R"({"fInt32": "+1"})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fInt32": " 1"})", false},
          {kImplicit, R"({"fInt32": .5})", false},
          {kImplicit, R"({"fFloat": 3.5e38})", false},
          {kImplicit, R"({"fDouble": 1e309})", false},
          {kImplicit, R"({"fFloat": "nan"})", false},
          {kImplicit, R"({"fEnum": "NOPE"})", false},
          {kImplicit, R"({"fString": "\ud800"})", false},
          {kImplicit, R"({"fString": "\udc00\ud800"})", false},
          {kImplicit, "{\"fString\": \"\xff\"}", false},
          {kImplicit, "{\"fString\": \"\xed\xa0\x80\"}", false},
          {kImplicit, "{\"fString\": \"a\x01\"}", false, Peer::kPeerLenient},
          {kImplicit, R"({"fBytes": "A"})", false},
          {kImplicit, R"({"fBytes": "AQ=A"})", false},
          {kImplicit, R"({"fBytes": "AR=="})", false},
          {kImplicit, R"({"fBytes": "AAb="})", false},
          {kImplicit, R"({"nope": 1})", false},
          {kImplicit, R"({"fMessage": {"x": 1}} x)", false},
          {kImplicit, "", false},
          {kImplicit, R"({"fInt32": 1)", false},
          {kImplicit, R"([])", false},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
}

// Everything libprotobuf accepts that quire refuses on purpose, and the reverse.
TEST(JsonParse, StricterAndLaxerThanLibprotobufOnPurpose) {
  // The first nine rows are JSON extensions or looseness that libprotobuf takes and quire does
  // not: trailing commas, single quotes, unquoted keys, one field under both names, a quoted bool,
  // the \U escape, and null inside a list or map. The URL-safe base64 row is accepted by quire. It
  // is kUnchecked, so libprotobuf may answer either way, but if it accepts, the decoded bytes must
  // match.
  check_rows(
      {
          {kImplicit, R"({"fInt32": 1,})", false, Peer::kPeerLenient},
          {kImplicit, R"({'fInt32': 1})", false, Peer::kPeerLenient},
          {kImplicit, R"({fInt32: 1})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fString": 'x'})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fInt32": 1, "f_int32": 2})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fBool": "true"})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fString": "\U0001F600"})", false, Peer::kPeerLenient},
          {kRepeated, R"({"fInt32": [1, null]})", false, Peer::kPeerLenient},
          {kMaps, R"({"stringToString": {"a": null}})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fBytes": "_-8"})", true, Peer::kUnchecked},
          // Both alphabets in one text: found by the fuzzer, refused as libprotobuf refuses it.
          {kImplicit, R"({"fBytes": "f_bytesAN+IAgA=="})", false},
          // A text field cannot hold a NUL: refused rather than cut short.
          {kImplicit, R"({"fString": "a\u0000b"})", false, Peer::kPeerLenient},
          {kMaps, R"({"stringToString": {"a\u0000": "b"}})", false, Peer::kPeerLenient},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
}

// Map keys are JSON strings read by the key's type. "18446744073709551615" is the uint64 maximum
// and is accepted; "x" for an int32 key is refused. A duplicate key is refused here, unlike the
// text format, where the later entry wins. In a oneof, null for one member does not count as
// setting it, so another member may follow. Two non-null members are refused.
TEST(JsonParse, RepeatedMapsAndOneofs) {
  check_rows(
      {
          {kRepeated,
           R"({"fInt32": [1, -2, "3"], "fString": ["a", ""], "fMessage": [{}, {"x": 1}]})", true},
          {kRepeated, R"({"fInt32": null, "fBytes": []})", true},
          {kRepeated, R"({"fInt32": [1,]})", false, Peer::kPeerLenient},
          {kRepeated, R"({"fInt32": 1})", false, Peer::kPeerLenient},
          {kMaps, R"({"stringToString": {"a": "b", "": "c"}, "boolToBool": {"true": false}})",
           true},
          {kMaps, R"({"uint64ToMood": {"18446744073709551615": "MOOD_SAD"}})", true},
          {kMaps, R"({"int32ToPoint": {"-5": {"x": 1}}, "sint64ToBytes": {"0": "AA=="}})", true},
          {kMaps, R"({"stringToMaps": {"x": {"stringToMaps": {"y": {}}}}})", true},
          {kMaps, R"({"stringToString": {"a": "b", "a": "c"}})", false},
          {kMaps, R"({"int32ToPoint": {"1": {}, "1": {}}})", false},
          {kMaps, R"({"int32ToPoint": {"x": {}}})", false},
          {kMaps, R"({"boolToBool": {"TRUE": true}})", false, Peer::kPeerLenient},
          {kOneofs, R"({"before": "b", "fSint64": "-3", "after": 0})", true},
          {kOneofs, R"({"fInt32": null, "fString": "x"})", true},
          {kOneofs, R"({"fMessage": {"fMessage": {"fEnum": "MOOD_HAPPY"}}})", true},
          {kOneofs, R"({"fInt32": 1, "fString": "x"})", false},
          {kRequired, R"({"fInt32": 1})", false},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
}

// Timestamps are range-checked after applying the offset. Each of the two kPeerLenient offset rows
// moves an in-range local time one minute past an end of the range, so quire refuses it. The first
// Duration rows probe the bound 315576000000 seconds, which is 10000 × 31557600 (a 365.25-day year
// in seconds): one more second is refused. Any's @type may come after the fields; a well-known
// type goes under "value"; fields without @type are refused.
TEST(JsonParse, WellKnownTypes) {
  check_rows(
      {
          {kTimestamp, R"("1970-01-01T00:00:00Z")", true},
          {kTimestamp, R"("2020-02-29T12:34:56.123456789+01:30")", true},
          {kTimestamp, R"("1969-12-31T23:59:59.5-00:10")", true},
          {kTimestamp, R"("0001-01-01T00:00:00Z")", true},
          {kTimestamp, R"("9999-12-31T23:59:59.999999999Z")", true},
          {kTimestamp, R"("2021-02-29T00:00:00Z")", false},
          {kTimestamp, R"("1970-01-01T00:00:00z")", false},
          {kTimestamp, R"("1970-01-01 00:00:00Z")", false},
          {kTimestamp, R"("1970-01-01T00:00:00")", false},
          {kTimestamp, R"("1970-01-01T00:00:00.1234567891Z")", false, Peer::kPeerLenient},
          {kTimestamp, R"("0001-01-01T00:00:00+00:01")", false, Peer::kPeerLenient},
          {kTimestamp, R"("9999-12-31T23:59:59-00:01")", false, Peer::kPeerLenient},
          {kDuration, R"("1.5s")", true},
          {kDuration, R"("-0.000000001s")", true},
          {kDuration, R"("315576000000s")", true},
          {kDuration, R"("-315576000000.999999999s")", true},
          {kDuration, R"("315576000001s")", false},
          {kDuration, R"("1")", false},
          {kDuration, R"("1.s")", false, Peer::kPeerLenient},
          {kFieldMask, R"("fooBar,baz.quxQuux")", true},
          {kFieldMask, R"("")", true},
          {kFieldMask, R"("foo_bar")", false, Peer::kPeerLenient},
          {kStruct, R"({"a": [1, "x", null, true, {"b": {}}], "c": {"d": -0.5}})", true},
          {kStruct, R"({"a": 1, "a": 2})", false},
          {kValue, R"(null)", true},
          {kValue, R"([null, [[]], {}])", true},
          {kValue, R"(-1.25e3)", true},
          {kValue, R"("s")", true},
          {kValue, R"(nul)", false},
          {&google__protobuf__Int64Value_descriptor, R"("-5")", true},
          {&google__protobuf__UInt32Value_descriptor, R"(7)", true},
          {&google__protobuf__BoolValue_descriptor, R"(false)", true},
          {&google__protobuf__BytesValue_descriptor, R"("AQ==")", true},
          {&google__protobuf__StringValue_descriptor, R"("x")", true},
          {&google__protobuf__FloatValue_descriptor, R"("Infinity")", true},
          {&google__protobuf__Empty_descriptor, R"({})", true},
          {kAny, R"({"@type": "type.googleapis.com/qt.common.Point", "x": 1, "label": "p"})", true},
          {kAny, R"({"y": -1, "@type": "type.googleapis.com/qt.common.Point"})", true},
          {kAny, R"({"@type": "type.googleapis.com/google.protobuf.Duration", "value": "1s"})",
           true},
          {kAny,
           R"({"@type": "type.googleapis.com/google.protobuf.Any", "value":
               {"@type": "type.googleapis.com/qt.common.Point", "x": 2}})",
           true},
          {kAny, R"({"@type": "type.googleapis.com/google.protobuf.Struct", "value": {"a": 1}})",
           true},
          {kAny, R"({})", true},
          {kAny, R"({"x": 1})", false},
          {kAny, R"({"@type": "type.googleapis.com/qt.Nope", "x": 1})", false},
          {kAny, R"({"@type": "type.googleapis.com/qt.common.Point", "z": 1})", false},
          {kAny, R"({"@type": "type.googleapis.com/google.protobuf.Duration", "value": "x"})",
           false},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
}

// With ignore_unknown_fields, an unknown key is skipped with any well-formed value, however
// nested, and an unknown enum name is skipped in singular, repeated and map positions. The skipped
// text must still be valid JSON: the last two rows are refused.
TEST(JsonParse, IgnoreUnknownFieldsSkipsKeysAndEnumNames) {
  check_rows(
      {
          {kImplicit, R"({"nope": {"a": [1, {"b": null}], "c": "\u00e9"}, "fInt32": 3})", true},
          {kImplicit, R"({"fEnum": "NOPE", "fInt32": 3})", true},
          {kRepeated, R"({"fEnum": ["MOOD_SAD", "NOPE", 1]})", true},
          {kMaps, R"({"uint64ToMood": {"1": "NOPE", "2": "MOOD_SAD"}})", true},
          {kImplicit, R"({"nope": [1,]})", false, Peer::kPeerLenient},
          {kImplicit, R"({"nope": {"a" 1}})", false},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s, true); },
      [](auto &in, auto out) { return peer_json(in, out, true); });
}

// Every name of an enum value is accepted, aliases included (MOOD_GLAD is MOOD_HAPPY's alias),
// in both formats and with or without ignore_unknown_fields.
TEST(FormatParse, EnumAliasesAreAcceptedByName) {
  // The same rows run twice, with and without ignore_unknown_fields, so an alias is never handled
  // as an unknown name to be skipped.
  const std::vector<Row> json_rows = {
      {kImplicit, R"({"fEnum": "MOOD_GLAD"})", true},
      {kImplicit, R"({"fEnum": "MOOD_SERENE"})", true},
      {kRepeated, R"({"fEnum": ["MOOD_HAPPY", "MOOD_GLAD", "MOOD_CALM", "MOOD_SERENE"]})", true},
      {kMaps, R"({"uint64ToMood": {"1": "MOOD_GLAD"}})", true},
  };
  check_rows(
      json_rows, [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
  check_rows(
      json_rows, [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s, true); },
      [](auto &in, auto out) { return peer_json(in, out, true); });
  check_rows(
      {
          {kImplicit, "f_enum: MOOD_GLAD", true},
          {kRepeated, "f_enum: [MOOD_SERENE, MOOD_CALM, MOOD_GLAD]", true},
      },
      text, peer_text);
  // No allocator is passed to either the parse or the free, so the two calls agree.
  quire_status status{};
  quire_message *tree = json(kImplicit, R"({"fEnum": "MOOD_GLAD"})", nullptr, &status);
  ASSERT_NE(tree, nullptr) << status.message;
  // An alias stores its number, not its name, so the field reads back as the canonical MOOD_HAPPY.
  EXPECT_EQ(reinterpret_cast<qt__p3__Implicit *>(tree)->f_enum, qt__p3__Mood_MOOD_HAPPY);
  quire_message_free_unpacked(tree, nullptr);
}

// Keys are compared once unescaped: an escaped "@type" is the type key too, so two are refused,
// and a key holding a NUL matches no field (nor is a field's name read past its end).
TEST(JsonParse, KeysAreComparedUnescaped) {
  check_rows(
      {
          {kAny,
           R"({"\u0040type": "type.googleapis.com/qt.common.Point", "@type": )"
           R"("type.googleapis.com/qt.common.Point", "x": 1})",
           false, Peer::kUnchecked},
          {kAny, R"({"\u0040type": "type.googleapis.com/qt.common.Point", "x": 1})", true},
          {kImplicit, R"({"f\u0049nt32": 1})", true},
          {kImplicit, R"({"fInt32": 1, "f\u0049nt32": 2})", false, Peer::kPeerLenient},
          {kImplicit, R"({"fInt32\u0000": 1})", false},
          {kImplicit, R"({"f_int32\u0000xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx": 1})", false},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
}

// The indexes a parse sorts on demand (JSON names of a type, the Any registry) come from the
// options' allocator: each of its allocations may fail, and the parse then fails cleanly with
// nothing left behind in either allocator.
TEST(FormatParse, TemporariesComeFromTheOptionsAllocatorAndMayFail) {
  // The fields are out of declaration order and include an alias, so the parse must look names up
  // rather than walk the fields in order.
  const std::string input =
      R"({"fString": "a", "fInt32": 1, "fMessage": {"y": 2, "x": 1}, "fEnum": "MOOD_GLAD"})";
  // An Any whose @type comes after a field, so the parse must consult the type registry.
  const std::string any =
      R"({"x": 1, "@type": "type.googleapis.com/qt.common.Point", "label": "\u00e9"})";
  for (const auto &[type, text] : {std::pair{kImplicit, input}, std::pair{kAny, any}}) {
    SCOPED_TRACE(text);
    // Attempt k makes the k-th scratch allocation fail; the loop ends at the first k whose parse
    // succeeds. Only scratch is set to fail, so every refusal seen here comes from a temporary,
    // and each one must report NO_MEMORY and leave both allocators balanced.
    for (size_t k = 1;; ++k) {
      quire::testing::CountingAllocator tree, scratch;
      scratch.fail_at(k);
      quire_json_options options{};
      options.types = kRegistry;
      options.type_count = std::size(kRegistry);
      options.allocator = scratch.get();
      quire_status status{};
      quire_message *parsed =
          quire_json_parse(type, tree.get(), text.size(), text.data(), &options, &status);
      if (parsed != nullptr) {
        quire_message_free_unpacked(parsed, tree.get());
        EXPECT_TRUE(tree.balanced());
        EXPECT_TRUE(scratch.balanced());
        // Proves the temporaries really came from options.allocator and not from the tree's
        // allocator.
        EXPECT_GT(scratch.allocations(), 0u);  // the JSON-name and registry indexes
        break;
      }
      ASSERT_EQ(status.code, QUIRE_ERROR_NO_MEMORY) << status.message;
      ASSERT_TRUE(tree.balanced());
      ASSERT_TRUE(scratch.balanced());
    }
  }
}

// Text-format number and string forms. 0x10 reads as 16 and 010 as octal 8. Adjacent literals "a"
// 'b' join into one string. ',' and ';' are optional separators. A \0 escape is refused in a
// string field but kept in bytes. A raw NUL byte after valid input is refused. Empty input is an
// empty message. For doubles, a leading 0 followed by digits (017, 09.5) and hex are refused,
// while "1." and ".5" are accepted. Camel-case JSON names are refused. The last rows show a closed
// enum keeping the undeclared number 5, which libprotobuf refuses.
TEST(TextParse, ScalarsStringsAndStructure) {
  check_rows(
      {
          {kImplicit, "f_int32: 1 f_string: \"a\" 'b' f_sint64: -9223372036854775808", true},
          {kImplicit, "f_int32: 0x10, f_uint32: 010; f_int64: -0x7fffffffffffffff", true},
          {kImplicit, "f_float: 1.5f f_double: -inf", true},
          {kImplicit, "f_float: 1e5 f_double: .5", true},
          {kImplicit, "f_float: nan f_double: 10", true},
          {kImplicit, "f_bool: t f_enum: MOOD_SAD", true},
          {kImplicit, "f_bool: 1 f_enum: -100", true},
          {kImplicit, "f_enum: 77", true},
          {kImplicit, "f_message { x: 1 label: \"p\" }", true},
          {kImplicit, "f_message: < x: -1 >", true},
          {kImplicit, "# a comment\n f_int32: 1; # another\n", true},
          {kImplicit, R"(f_bytes: "\x01\377\0\a\?\u00e9\U0001F600")", true},
          {kImplicit, R"(f_string: "\u00e9\t\"\'\\ \303\251")", true},
          {kImplicit, R"(f_string: "a\0b")", false, Peer::kPeerLenient},
          {kImplicit, R"(f_bytes: "a\0b")", true},
          {kImplicit, std::string("f_int32: 1\0", 12), false},
          {kImplicit, "", true},
          {kImplicit, "f_int32: 1 f_int32: 2", false},
          {kImplicit, "f_message {} f_message {}", false},
          {kImplicit, "f_int32 1", false},
          {kImplicit, "f_int32: 1.5", false},
          {kImplicit, "f_float: 09.5", false},
          {kImplicit, "f_double: 017", false},
          {kImplicit, "f_double: 0x10", false},
          {kImplicit, "f_double: 4.5e-3.", false},
          {kImplicit, "f_double: 1.e5 f_float: .5e1f", true},
          {kImplicit, "f_double: 1.", true},
          {kImplicit, "f_double: 1e", false},
          {kImplicit, "f_float: 1e39 f_double: -0 f_bool: 0x1", true},
          {kImplicit, "f_bool: 2", false},
          {kImplicit, "f_int32: 2147483648", false},
          {kImplicit, "f_uint64: -1", false},
          {kImplicit, "f_bool: yes", false},
          {kImplicit, "nope: 1", false},
          {kImplicit, "fInt32: 1", false},
          // An escape spells the bytes it names; raw bytes in the input must be UTF-8.
          {kImplicit, R"(f_string: "\xff")", true},
          {kImplicit, "f_string: \"\xff\"", false, Peer::kPeerLenient},
          {kImplicit, R"(f_string: "\q")", false},
          {kImplicit, "f_string: \"a\nb\"", false},
          {kImplicit, "f_message { x: 1", false},
          {kImplicit, "f_message { x: 1 >", false},
          {kImplicit, "f_enum: NOPE", false},
          {kImplicit, "}", false},
          {kImplicit, "[ext.field]: 1", false},
          {kRepeated, "f_int32: [1, 2] f_int32: 3 f_int32: []", true},
          {kRepeated, "f_message: [{x: 1}, <y: 2>] f_message {}", true},
          {kRepeated, "f_string: [\"a\", 'b' \"c\"]", true},
          {kRepeated, "f_int32: [1, 2,]", false},
          {kMaps, "string_to_string { key: \"a\" value: \"1\" } string_to_string { key: \"b\" }",
           true},
          {kMaps, "bool_to_bool { key: true value: true } bool_to_bool { value: false }", true},
          {kOneofs, "f_int32: 1 f_string: \"x\"", false},
          {kOneofs, "before: \"b\" f_message { f_bytes: \"\" } after: 1", true},
          {kRequired, "f_int32: 1", false},
          // An undeclared number of a closed enum is kept, as the binary decoder keeps it, so that
          // printed trees read back.
          {&qt__p2__Optional_descriptor, "f_enum: 5", true, Peer::kPeerStricter},
          {&qt__p2__Optional_descriptor, "f_enum: 3", true},
      },
      text, peer_text);
}

// Groups. The text format names a group by its type (`Single`), as libprotobuf's parser does, and
// refuses the field's own lowercase name; the cases of the conformance suite's GroupField tests
// (with and without a colon, empty) are here with this schema's groups. JSON names a group as any
// message field, by its JSON or declared name; libprotobuf 3.21's JSON util reads the names the
// same way but then refuses every group ("JSON transcoder produced invalid protobuf output").
const quire_message_descriptor *const kGrouped = &qt__p2__groups__Grouped_descriptor;
// Outer holds Grouped under the message field `grouped` and has its own repeated group Item, so
// the case rules are tested below the top level too.
const quire_message_descriptor *const kGroupOuter = &qt__p2__groups__Outer_descriptor;

// Far takes an optional colon and either bracket pair, but only its exact type-name spelling;
// being singular, it may appear once. Inside Single, Deep is a group while leaf is a plain message
// field, so "deep" and "Leaf" are refused. "Single {}" is refused without must. Picked with other
// is refused, and so is a capitalised Inner, which is a message field.
TEST(TextParse, GroupsGoByTheirTypeName) {
  check_rows(
      {
          {kGrouped, "Far { flag: true }", true},
          {kGrouped, "Far: { flag: true }", true},
          {kGrouped, "Far {}", true},
          {kGrouped, "Far < >", true},
          {kGrouped, "far { flag: true }", false},
          {kGrouped, "FAR {}", false},
          {kGrouped, "Far: 1", false},
          {kGrouped, "Far {} Far {}", false},
          {kGrouped, "[qt.p2.groups.Grouped.Far] {}", false},
          {kGrouped, "Single { must: -1 a: 2 Deep { x: 3 Deeper { blob: \"b\" } Deeper {} } }",
           true},
          {kGrouped, "Single < must: 1 leaf { value: 1 } >", true},
          {kGrouped, "Single {}", false},
          {kGrouped, "Single { must: 1 deep {} }", false},
          {kGrouped, "Single { must: 1 Leaf {} }", false},
          {kGrouped, "before: 1 Many { id: 1 values: [1, 2] } Many {} after: 2", true},
          {kGrouped, "Many: [{ id: 1 }, < id: 2 >]", true},
          {kGrouped, "many {}", false},
          {kGrouped, "Picked { d: 1.5 }", true},
          {kGrouped, "Picked { d: 1.5 } other: \"x\"", false},
          {kGroupOuter, "Item { inner { Single { must: 3 } } rank: 1 } Item {}", true},
          {kGroupOuter, "grouped { Far {} } Item { Inner {} }", false},
      },
      text, peer_text);
}

// A descriptor without the declared-name index (as one written by hand may be) finds groups by
// their type names all the same, field by field.
TEST(TextParse, GroupsWithoutANameIndex) {
  // A copy of kGrouped with the declared-name index cleared, so the text parser must fall back to
  // scanning the fields one by one.
  quire_message_descriptor plain = *kGrouped;
  plain.field_order_by_name = nullptr;
  const std::string input = "before: 1 Far { flag: true } Many { id: 2 } Many {}";
  quire_status status;
  quire_message *tree = text(&plain, input, nullptr, &status);
  ASSERT_NE(tree, nullptr) << status.message;
  quire_message *indexed = text(kGrouped, input, nullptr, &status);
  ASSERT_NE(indexed, nullptr) << status.message;
  // plain is a stack copy at a different address. Pointing the tree at kGrouped makes both trees
  // name the same descriptor before quire_message_equal compares them.
  tree->descriptor = kGrouped;
  EXPECT_TRUE(quire_message_equal(tree, indexed));
  quire_message_free_unpacked(indexed, nullptr);
  quire_message_free_unpacked(tree, nullptr);
  // Wrong case, a prefix and an overlong name, each refused both with and without the index, so
  // neither lookup accepts partial or extended matches.
  for (const char *refused : {"far {}", "many {}", "FAR {}", "Fa {}", "Farr {}"}) {
    EXPECT_EQ(text(&plain, refused, nullptr, &status), nullptr) << refused;
    EXPECT_EQ(text(kGrouped, refused, nullptr, &status), nullptr) << refused;
  }
}

// In JSON a group goes by its lower-case field name like any message, and "Far" is refused. The
// accepted rows are kPeerStricter because libprotobuf's JSON side refuses every group, which is
// why the values are checked afterwards through its text parser instead.
TEST(JsonParse, GroupsGoByTheirFieldName) {
  check_rows(
      {
          {kGrouped, R"({"far": {"flag": true}})", true, Peer::kPeerStricter},
          {kGrouped, R"({"single": {"must": "1", "deep": {"deeper": [{"blob": "YQ=="}, {}]}}})",
           true, Peer::kPeerStricter},
          {kGrouped, R"({"many": [{"id": 1, "values": [1, 2]}, {}], "after": 2})", true,
           Peer::kPeerStricter},
          {kGrouped, R"({"messageAfter": {}, "picked": {"d": 1}})", true, Peer::kPeerStricter},
          {kGrouped, R"({"Far": {}})", false},
          {kGrouped, R"({"single": {}})", false},
          {kGrouped, R"({"picked": {}, "other": "x"})", false},
          {kGroupOuter, R"({"item": [{"inner": {"far": {}}, "rank": 1}]})", true,
           Peer::kPeerStricter},
      },
      [](auto d, auto &in, auto a, auto s) { return json(d, in, a, s); },
      [](auto &in, auto out) { return peer_json(in, out); });
  // What libprotobuf cannot read in JSON it reads in the text format: the same values.
  const struct {
    // Each entry pairs a JSON input with text-format input that must yield the same values, for
    // example "YQ==" in JSON and "a" in text naming the same one byte.
    const quire_message_descriptor *type;
    const char *json;
    const char *text;
  } pairs[] = {
      {kGrouped, R"({"single": {"must": "-5", "deep": {"deeper": [{"blob": "YQ=="}, {}]}}})",
       "Single { must: -5 Deep { Deeper { blob: \"a\" } Deeper {} } }"},
      {kGrouped, R"({"many": [{"id": "7", "values": [1, 2]}, {"leaf": {"value": 3}}]})",
       "Many { id: 7 values: [1, 2] } Many { leaf { value: 3 } }"},
      {kGrouped, R"({"picked": {"d": 0.5}, "far": {"flag": true}})",
       "Picked { d: 0.5 } Far { flag: true }"},
      {kGroupOuter, R"({"grouped": {"far": {}}, "item": [{"inner": {"before": 1}, "rank": 2}]})",
       "grouped { Far {} } Item { inner { before: 1 } rank: 2 }"},
  };
  // libprotobuf must accept the text side (ASSERT_TRUE), so a failure here means quire's JSON
  // reading disagrees on values, not that the expectation was unreadable.
  for (const auto &pair : pairs) {
    SCOPED_TRACE(pair.json);
    quire_status status;
    quire_message *tree = json(pair.type, pair.json, nullptr, &status);
    ASSERT_NE(tree, nullptr) << status.message;
    std::unique_ptr<pb::Message> expected = new_reference(pair.type);
    ASSERT_TRUE(peer_text(pair.text, expected.get()));
    std::unique_ptr<pb::Message> values = new_reference(pair.type);
    quire_test::to_reference(tree, values.get());
    std::string report;
    EXPECT_TRUE(same_values(*expected, *values, &report)) << report;
    quire_message_free_unpacked(tree, nullptr);
  }
}

// The text format's escapes: quire refuses \u and \U naming surrogates or code points above
// U+10FFFF; byte escapes spell their bytes, UTF-8 or not, so printed strings read back.
TEST(TextParse, UnicodeEscapesNameCharacters) {
  check_rows(
      {
          {kImplicit, R"(f_string: "\ud800")", false, Peer::kUnchecked},
          {kImplicit, R"(f_string: "\U00110000")", false, Peer::kUnchecked},
          {kImplicit, R"(f_bytes: "\udfff")", false, Peer::kUnchecked},
          {kImplicit, R"(f_string: "\xc3")", true, Peer::kUnchecked},
          {kImplicit, R"(f_string: "\303(")", true, Peer::kUnchecked},
          {kImplicit, "f_string: \"\xc3\\050\"", false, Peer::kUnchecked},
          {kImplicit, R"(f_string: "\U0010FFFF")", true},
      },
      text, peer_text);
}

// The expanded form may use ':' and '<>', and the plain type_url/value fields are also accepted.
// An unknown type, an unknown inner field and a second expanded body are each refused.
TEST(TextParse, ExpandedAny) {
  check_rows(
      {
          {kAny, "[type.googleapis.com/qt.common.Point] { x: 1 label: \"p\" }", true},
          {kAny, "[type.googleapis.com/google.protobuf.Duration]: < seconds: 5 >", true},
          {kAny, "type_url: \"type.googleapis.com/qt.common.Point\" value: \"\\010\\002\"", true},
          {kAny, "[type.googleapis.com/qt.Nope] { }", false},
          {kAny, "[type.googleapis.com/qt.common.Point] { z: 1 }", false},
          {kAny,
           "[type.googleapis.com/qt.common.Point] { } [type.googleapis.com/qt.common.Point] {}",
           false},
      },
      text, peer_text);
}

// Nesting: as deep as the binary decoder allows and no deeper, and no recursion on input that
// only opens brackets.
TEST(FormatParse, NestingStopsAtTheDecodersLimit) {
  // Builds levels opening brackets followed by as many closing ones.
  auto nested_values = [](int levels) {
    // Each list level is two messages deep: a Value and its ListValue.
    return std::string(levels, '[') + std::string(levels, ']');
  };
  quire_status status{};
  // 50 list levels must parse and 51 must fail with QUIRE_ERROR_DEPTH, pinning the JSON limit
  // exactly.
  quire_message *ok = json(kValue, nested_values(50), nullptr, &status);
  EXPECT_NE(ok, nullptr) << status.message;
  quire_message_free_unpacked(ok, nullptr);
  EXPECT_EQ(json(kValue, nested_values(51), nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);
  // A million unclosed brackets must report DEPTH rather than an early end of input, so the depth
  // limit is hit before the missing closers are noticed.
  EXPECT_EQ(json(kValue, std::string(1000000, '['), nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);
  // The same inside a skipped unknown value: skipping counts depth too.
  EXPECT_EQ(json(kImplicit, "{\"nope\": " + std::string(1000000, '['), nullptr, &status, true),
            nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);

  // Builds levels nested `children {` openings followed by their closers.
  auto nested_children = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
      s += "children {";
    return s + std::string(levels, '}');
  };
  quire_message *deep =
      text(&qt__p3__Everything_descriptor, nested_children(100), nullptr, &status);
  // 100 nested children parse and 101 fail with DEPTH, the text format's side of the same limit.
  EXPECT_NE(deep, nullptr) << status.message;
  quire_message_free_unpacked(deep, nullptr);
  EXPECT_EQ(text(&qt__p3__Everything_descriptor, nested_children(101), nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);
  // 200000 openings with no closers must still stop with DEPTH.
  std::string opened;
  for (int i = 0; i < 200000; ++i)
    opened += "children {";
  EXPECT_EQ(text(&qt__p3__Everything_descriptor, opened, nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_DEPTH);
}

// Messages for hand-typed input: the position as line and column, the full path from the top
// message, the offending token, and a message of its own for a trailing comma, an early end and a
// value of the wrong kind.
TEST(FormatParse, FailuresSayWhereAndWhatAPersonTyped) {
  // `json` picks the parser; `message` is the exact expected text, compared with EXPECT_STREQ.
  struct Case {
    bool json;
    const quire_message_descriptor *type;
    const char *input;
    const char *message;
  };
  const Case cases[] = {
      {true, kEverything, "{\n  \"implicit\": {\n    \"fUint32\": \"forty-two\"}}",
       "line 3, column 16: implicit.f_uint32: expected an unsigned integer, got \"forty-two\""},
      {true, kEverything, "{\"repeated\": {\"fInt32\": [1, 2,]}}",
       "line 1, column 31: repeated.f_int32[2]: trailing comma before ']'"},
      {true, kEverything, "{\"implicit\": {\"fInt32\": 1,}}",
       "line 1, column 27: implicit: trailing comma before '}'"},
      {true, kEverything, "{\"children\": [{}, {\"implicit\": {\"fBool\": 1}}]}",
       "line 1, column 42: children[1].implicit.f_bool: expected true or false, got \"1\""},
      {true, kEverything, "{\"implicit\": {\"fInt32\": 1",
       "line 1, column 26: implicit: "
       "unexpected end of input"},
      {true, kEverything, "{\"implicit\": {\"fEnum\": \"MOOD_NONE\"}}",
       "line 1, column 24: implicit.f_enum: unknown enum value \"MOOD_NONE\""},
      {true, kEverything, "{\"implicit\": {\"fString\": 12345678901234567890123456789}}",
       "line 1, column 26: implicit.f_string: expected a string, got "
       "\"123456789012345678901234...\""},
      {false, kEverything, "implicit {\n  f_uint32: forty_two\n}",
       "line 2, column 13: implicit.f_uint32: expected an unsigned integer, got \"forty_two\""},
      {false, kEverything, "repeated { f_int32: [1, 2,] }",
       "line 1, column 27: repeated.f_int32[1]: trailing comma before ']'"},
      {false, kEverything, "children {} children { implicit { f_bool: yes } }",
       "line 1, column 43: children[1].implicit.f_bool: expected true or false, got \"yes\""},
      {false, kEverything, "implicit { f_int32: 1",
       "line 1, column 22: implicit: unexpected end of "
       "input"},
      {false, kEverything, "implicit { f_int32 1 }",
       "line 1, column 20: implicit.f_int32: expected ':', got \"1\""},
      {false, kGrouped, "before: 1\nfar {}", "line 2, column 1: group far is written Far"},
      {false, kGrouped, "Far {} Far {}", "line 1, column 8: field Far given twice"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    quire_status status{};
    const std::string input = c.input;
    quire_message *tree =
        c.json ? json(c.type, input, nullptr, &status) : text(c.type, input, nullptr, &status);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(status.code, QUIRE_ERROR_MALFORMED);
    EXPECT_STREQ(status.message, c.message);
  }
}

TEST(FormatParse, FailuresNameTheReasonAndTheOffset) {
  quire_status status{};
  EXPECT_EQ(json(kImplicit, R"({"fInt32": 1, "fUint32": -1})", nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_MALFORMED);
  EXPECT_EQ(status.offset, 25u);
  EXPECT_STREQ(status.message, "line 1, column 26: f_uint32: integer out of range, got \"-1\"");

  EXPECT_EQ(text(kImplicit, "f_int32: 1\nnope: 2", nullptr, &status), nullptr);
  EXPECT_EQ(status.offset, 11u);
  EXPECT_STREQ(status.message, "line 2, column 1: unknown field \"nope\"");

  EXPECT_EQ(text(kRequired, "f_int32: 1", nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_REQUIRED_MISSING);

  // A descriptor written by hand, without format metadata.
  quire_message_descriptor bare = qt__common__Point_descriptor;
  // With extras cleared, both parsers refuse with INVALID_ARGUMENT before reading any input.
  bare.extras = nullptr;
  EXPECT_EQ(json(&bare, "{}", nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(status.message, "no format metadata");
  EXPECT_EQ(text(&bare, "", nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);

  // A null descriptor is refused with INVALID_ARGUMENT even when options are null as well.
  EXPECT_EQ(quire_json_parse(nullptr, nullptr, 2, "{}", nullptr, &status), nullptr);
  EXPECT_EQ(status.code, QUIRE_ERROR_INVALID_ARGUMENT);
}

// A map key given twice in the text format: the later entry stands, as in the binary encoding.
TEST(TextParse, RepeatedMapKeyKeepsTheLastEntry) {
  // Key "a" appears first and last. The expected tree has two entries with "b" first, so the
  // repeated key replaces the earlier entry and the replacement sits after "b".
  const std::string input =
      "string_to_string { key: \"a\" value: \"1\" } string_to_string { key: \"b\" } "
      "string_to_string { key: \"a\" value: \"2\" }";
  quire::testing::CountingAllocator allocator;
  // A null status is accepted on this successful parse.
  quire_message *tree = text(kMaps, input, allocator.get(), nullptr);
  ASSERT_NE(tree, nullptr);
  const auto *maps = reinterpret_cast<const qt__p3__Maps *>(tree);
  ASSERT_EQ(maps->n_string_to_string, 2u);
  EXPECT_STREQ(maps->string_to_string[0]->key, "b");
  EXPECT_STREQ(maps->string_to_string[1]->key, "a");
  EXPECT_STREQ(maps->string_to_string[1]->value, "2");
  quire_message_free_unpacked(tree, allocator.get());
  EXPECT_TRUE(allocator.balanced());
}

// The tree is built inside a stack block through an arena allocator, with null options and status.
// It is not freed entry by entry; the whole arena is released at the end instead.
TEST(FormatParse, ResultsComeFromTheCallersArena) {
  unsigned char block[8192];
  quire_arena arena;
  quire_arena_init(&arena, block, sizeof block, nullptr);
  quire_allocator allocator = quire_arena_allocator(&arena);
  const std::string input = R"({"fInt32": [1, 2, 3, 4, 5, 6], "fString": ["a", "b"]})";
  quire_message *tree =
      quire_json_parse(kRepeated, &allocator, input.size(), input.data(), nullptr, nullptr);
  ASSERT_NE(tree, nullptr);
  const auto *repeated = reinterpret_cast<const qt__p3__Repeated *>(tree);
  EXPECT_EQ(repeated->n_f_int32, 6u);
  EXPECT_EQ(repeated->f_int32[5], 6);
  quire_arena_release(&arena);
}

}  // namespace

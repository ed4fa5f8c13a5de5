// SPDX-License-Identifier: MIT
// What docs/formats.md says libprotobuf does, held against the installed libprotobuf: each row of
// its tables of intended differences, and its notes on printing, as the peer's own behaviour. A
// libprotobuf that changes makes this fail, and the page is corrected with it. quire's side of
// each row is tested with the parsers and printers themselves.
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "qt/p2/groups.pb.h"
#include "qt/p2/types.pb.h"
#include "qt/p3/types.pb.h"

namespace {

namespace pb = google::protobuf;

enum class Format { kJson, kJsonIgnoringUnknown, kText };

struct Claim {
  Format format;
  const pb::Message *type;
  const char *input;
  bool libprotobuf_accepts;
};

bool peer_parses(const Claim &claim) {
  std::unique_ptr<pb::Message> message(claim.type->New());
  if (claim.format != Format::kText) {
    pb::util::JsonParseOptions options;
    options.ignore_unknown_fields = claim.format == Format::kJsonIgnoringUnknown;
    return pb::util::JsonStringToMessage(claim.input, message.get(), options).ok();
  }
  return pb::TextFormat::ParseFromString(claim.input, message.get());
}

TEST(PeerClaims, WhatLibprotobufAcceptsAndRefusesWhereQuireDiffers) {
  pb::SetLogHandler(nullptr);
  const pb::Message *p3_implicit = &qt::p3::Implicit::default_instance();
  const pb::Message *p3_optional = &qt::p3::Optional::default_instance();
  const pb::Message *p3_repeated = &qt::p3::Repeated::default_instance();
  const pb::Message *p3_maps = &qt::p3::Maps::default_instance();
  const pb::Message *p2_everything = &qt::p2::Everything::default_instance();
  const pb::Message *p2_required = &qt::p2::Required::default_instance();
  const pb::Message *timestamp = &pb::Timestamp::default_instance();
  const pb::Message *duration = &pb::Duration::default_instance();
  const pb::Message *field_mask = &pb::FieldMask::default_instance();
  const pb::Message *grouped = &qt::p2::groups::Grouped::default_instance();
  const Claim claims[] = {
      // libprotobuf accepts, quire refuses.
      {Format::kJson, p3_optional, R"({"fInt32": 1,})", true},
      {Format::kJson, p3_optional, R"({"fString": 'a'})", true},
      {Format::kJson, p3_optional, R"({fInt32: 1})", true},
      {Format::kJson, p3_implicit, R"({"fInt32": 1, "f_int32": 2})", true},
      {Format::kJson, p3_optional, R"({"fBool": "true"})", true},
      {Format::kJson, p3_maps, R"({"boolToBool": {"TRUE": true}})", true},
      {Format::kJson, p3_repeated, R"({"fInt32": [1, null]})", true},
      {Format::kJson, p3_maps, R"({"stringToString": {"a": null}})", true},
      {Format::kJson, p3_optional, R"({"fString": "\U0001F600"})", true},
      {Format::kJson, p3_optional, "{\"fString\": \"a\tb\"}", true},
      {Format::kJson, p3_repeated, R"({"fInt32": 1})", true},
      {Format::kJson, p3_optional, R"({"fInt32": "+1"})", true},
      {Format::kJson, timestamp, R"("1970-01-01T00:00:00.1234567890Z")", true},
      {Format::kJson, timestamp, R"("0001-01-01T00:30:00+01:00")", true},
      {Format::kJson, duration, R"("1.s")", true},
      {Format::kJson, field_mask, R"("foo_bar")", true},
      {Format::kJson, p3_optional, R"({"fString": "a\u0000b"})", true},
      {Format::kText, p3_optional, R"(f_string: "\377")", true},
      {Format::kText, p3_optional, R"(f_string: "\ud800")", true},
      {Format::kText, p3_optional, R"(f_string: "a\0b")", true},
      // quire accepts, libprotobuf refuses.
      {Format::kJson, p3_optional, R"({"fBytes": "-_"})", false},
      {Format::kJson, p3_optional, R"({"fInt32": "1.0"})", false},
      {Format::kJson, p3_optional, R"({"fInt32": "1e0"})", false},
      {Format::kJson, p3_optional, R"({"fInt32": "0E-2"})", false},
      {Format::kJson, p3_optional, R"({"fUint64": "-0"})", false},
      {Format::kText, p3_optional, "f_uint32: -0", false},
      {Format::kText, p2_everything, "outer { level: 5 }", false},
      {Format::kText, p2_everything, "optional { f_enum: 99 }", false},
      {Format::kJson, p2_required, "{}", false},
      {Format::kText, p2_required, "", false},
      {Format::kJsonIgnoringUnknown, p3_optional, R"({"": 1})", false},
      // Not differences: libprotobuf takes URL-safe and unpadded base64 as quire does, and the
      // integer forms above as JSON numbers.
      {Format::kJson, p3_optional, R"({"fBytes": "-_-_"})", true},
      {Format::kJson, p3_optional, R"({"fBytes": "YQ"})", true},
      {Format::kJson, p3_optional, R"({"fInt32": 1e0, "fUint64": -0})", true},
      {Format::kText, p2_everything, "outer { level: LEVEL_HIGH }", true},
      {Format::kJsonIgnoringUnknown, p3_optional, R"({"x": {"": 1}, "_": 1})", true},
      // Nor these: libprotobuf refuses a field with presence given under both names, and numbers
      // in strings with spaces.
      {Format::kJson, p3_optional, R"({"fInt32": 1, "f_int32": 2})", false},
      {Format::kJson, p3_optional, R"({"fInt32": " 1"})", false},
      {Format::kJson, p3_optional, R"({"fDouble": "1 "})", false},
      // Groups: libprotobuf's JSON util finds a group's field by its names and then fails
      // ("JSON transcoder produced invalid protobuf output"); its text parser takes the group's
      // type name only, as quire's does.
      {Format::kJson, grouped, R"({"far": {"flag": true}})", false},
      {Format::kJson, grouped, R"({"single": {"must": "1"}})", false},
      {Format::kJson, grouped, R"({"Far": {}})", false},
      {Format::kText, grouped, "Far { flag: true }", true},
      {Format::kText, grouped, "far { flag: true }", false},
  };
  for (const Claim &claim : claims) {
    EXPECT_EQ(peer_parses(claim), claim.libprotobuf_accepts)
        << claim.type->GetDescriptor()->full_name() << ": " << claim.input;
  }
}

std::string peer_json(const pb::Message &message) {
  std::string json;
  EXPECT_TRUE(pb::util::MessageToJsonString(message, &json).ok());
  return json;
}

TEST(PeerClaims, HowLibprotobufPrintsWhatQuireRefusesOrPrintsOtherwise) {
  pb::SetLogHandler(nullptr);
  // Invalid UTF-8 in a proto2 string: the invalid bytes are dropped.
  qt::p2::Optional invalid;
  invalid.set_f_string("a\xff");
  EXPECT_EQ(peer_json(invalid), R"({"fString":"a"})");
  // A FieldMask path without a lowerCamelCase round trip prints changed or as given.
  pb::FieldMask mask;
  mask.add_paths("foo_");
  mask.add_paths("fooBar");
  EXPECT_EQ(peer_json(mask), R"("foo,fooBar")");
  // A Value without a kind prints nothing; NaN prints as a string.
  EXPECT_EQ(peer_json(pb::Value()), "");
  pb::Value nan;
  nan.set_number_value(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(peer_json(nan), R"("NaN")");
  // '<', '>' and DEL are escaped.
  qt::p3::Optional angle;
  angle.set_f_string("<>\x7f");
  EXPECT_EQ(peer_json(angle), R"({"fString":"\u003c\u003e\u007f"})");
  // Groups print wrongly: a repeated group as an empty array, a singular one as a field it is not.
  qt::p2::groups::Grouped grouped;
  grouped.mutable_far()->set_flag(true);
  grouped.add_many()->set_id(1);
  EXPECT_EQ(peer_json(grouped), R"({"many":[],"before":1})");
  // Text on one line ends with a space.
  qt::p3::Optional one;
  one.set_f_int32(1);
  pb::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(one, &text);
  EXPECT_EQ(text, "f_int32: 1 ");
  // add_whitespace: one space per level, ": " after keys, a final newline.
  pb::util::JsonPrintOptions whitespace;
  whitespace.add_whitespace = true;
  std::string json;
  ASSERT_TRUE(pb::util::MessageToJsonString(one, &json, whitespace).ok());
  EXPECT_EQ(json, "{\n \"fInt32\": 1\n}\n");
}

}  // namespace
